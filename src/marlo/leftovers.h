#pragma once
// What an earlier run that was killed left on the network, undone at start.

namespace marlo {

// Undoes the changes listed by journals of processes that no longer run,
// then opens this process's journal. Needs the rights those changes needed
// (an administrator, root); without them nothing happens. console prints
// what was restored as well.
void RecoverLeftoverChanges(bool console);

}  // namespace marlo

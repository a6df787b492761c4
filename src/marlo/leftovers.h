#pragma once
// One owner of the tunnel per machine, and what an earlier run that was
// killed left on the network, undone (or, for the kill switch's block,
// kept) at start.

#include <string>

namespace marlo {

// Takes the tunnel's owner lock for this process (role: "service",
// "console", "window"), then undoes the changes listed by journals of
// processes that no longer run and opens this process's journal. A block
// the kill switch held is kept for the session to take over
// (Session::AdoptRecoveredHold). Needs the rights those changes needed (an
// administrator, root); without them nothing happens. console prints what
// was restored as well. False when another process owns the tunnel: then
// nothing was touched, and a connect refuses naming that owner.
bool RecoverLeftoverChanges(bool console, const std::string& role);

}  // namespace marlo

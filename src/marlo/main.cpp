// The executable's entry. Arguments are read through the system seam so that
// Windows gets them in UTF-16 whatever the ANSI code page.
#include "marlo/startup.h"
#include "sys/sys.h"

int main() { return marlo::Main(sys::CommandLineArgs()); }

// Routing script handed to libopenconnect on Windows (run by cscript).
// The client itself sets the adapter's address, MTU, routes and DNS through
// IP Helper, netsh and route, and restores them on every exit, so the script
// has nothing to change: it reports the library's reason and ends.
var env = WScript.CreateObject("WScript.Shell").Environment("Process");
WScript.Echo("vpnc-script: " + env("reason") + " " + env("TUNDEV"));
WScript.Quit(0);

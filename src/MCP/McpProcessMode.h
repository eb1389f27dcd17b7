#pragma once
// The "--mcp" run mode of the executable: standard output carries protocol lines
// only, whatever else in the process prints; the Qt event loop runs on the main
// thread, standard input is read and standard output written on threads of their
// own. Returns the process's exit status: 0 once standard input has ended and the
// last reply is out; a signal ends it (see TerminationSignals).

namespace melko {

int runMcpProcessMode(int& argc, char** argv);

// Keeps the real standard output for the protocol (a new descriptor, closed on
// exec) and points descriptor 1 at standard error, so a stray print of any
// library lands in the log stream. Returns the protocol descriptor.
int reserveStandardOutputForProtocol();

}  // namespace melko

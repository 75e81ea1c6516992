// How a run of ulmido-cli ends by a signal: between two datagrams, with its answers sent, its
// lines printed and its recording written out, and with the exit status of its subcommand.
#pragma once

namespace cli {

// Blocks SIGINT, SIGTERM and SIGHUP and gives a descriptor (signalfd) on which they arrive
// instead; -1 when the system gives none, and the signals then end the program as they always do.
// SIGPIPE is ignored: a closed standard output ends a run the same way.
int EndSignals();

} // namespace cli

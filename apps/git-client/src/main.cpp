#include "screens/window_entry.hpp"
#include "transport/network_context.hpp"

int main(int argc, char** argv) {
    // Before any thread exists: libgit2's list of transports is not locked. A failure is not
    // the end of the program; every fetch or push then fails with its message.
    (void)gc::register_transports();
    gc::start(argc, argv);
}

#include "screens/window_entry.hpp"

int main(int argc, char** argv) { gc::start(argc, argv); }

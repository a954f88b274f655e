#include "app/entry.hpp"

int main(int argc, char** argv) { gc::start(argc, argv); }

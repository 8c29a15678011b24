#include "commands/root.h"

int main(int argc, char** argv) { return celdo::Execute(argc, argv); }

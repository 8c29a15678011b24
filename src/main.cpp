#include "commands/root.h"
#include "platform/allocator.h"

int main(int argc, char** argv) {
  celdo::tuneAllocator();
  return celdo::Execute(argc, argv);
}

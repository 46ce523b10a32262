#include "portable/platformwrapper/AutoreleasePool.h"

void* renewCocoaAutoreleasePool(void*, bool) {
    return nullptr;  // no per-thread memory pools on Linux
}

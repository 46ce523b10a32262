#pragma once

// The per-job memory-pool hook of worker threads: releases `pool` when not
// null, then returns a new pool when `createNew` is set, else null. Linux has
// no such pools: it does nothing and returns null.
void* renewCocoaAutoreleasePool(void* pool, bool createNew);

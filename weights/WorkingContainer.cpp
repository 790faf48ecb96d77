#include "weights/WorkingContainer.h"

#include "module/HostSlots.h"

namespace bbw {

constexpr int32_t containerAlignment = 4;
constexpr int32_t containerAllocatorLabel = 2;

WorkingContainer CreateWorkingContainer(int64_t capacity, int32_t elementSize) {
  if (capacity < 0 || capacity > INT32_MAX) AbortNegativeLength();

  // The byte size cannot overflow: at most (2^31 - 1) x 8.
  const int64_t byteSize = capacity * elementSize;
  void* storage = hostSlots.malloc(byteSize, containerAlignment, containerAllocatorLabel);

  AtomicSafetyHandle handle;
  handle.versionNode = nullptr;
  handle.version = 0;
  handle.thirdValue = 0;
  hostSlots.getTempMemoryHandle(&handle);

  if (capacity != 0 && storage == nullptr) AbortNullStorage();

  // Element sizes are multiples of 4 and the storage is 4-aligned, so whole words clear it.
  // The module is built freestanding, so this loop is not turned into a library call.
  uint32_t* words = static_cast<uint32_t*>(storage);
  const int64_t wordCount = byteSize / 4;
  for (int64_t i = 0; i < wordCount; ++i) words[i] = 0;

  WorkingContainer container;
  container.storage = storage;
  container.capacity = static_cast<int32_t>(capacity);
  container.handle = handle;
  return container;
}

}  // namespace bbw

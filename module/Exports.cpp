#include "module/Exports.h"

#include "module/AccessChecks.h"
#include "module/Aborts.h"
#include "module/HostSlots.h"
#include "weights/WeightGenerationDriver.h"

using namespace bbw;

void PelkoInitialize(ResolverFunction resolve) { BindHostSlots(resolve); }

void PelkoInitializeExternals(ResolverFunction resolve) { BindHostSlots(resolve); }

void PelkoInitializeStatics() {}

// A slot left null by the resolver must never be called. Without `pelko_abort` the job cannot even
// be ended, so the entry returns untouched; otherwise the first missing function the run could
// call ends the job with its name. The two slots the module never calls may stay null.
static bool HostSlotsUsable() {
  if (!hostSlots.pelkoAbort) return false;
  const void* const called[] = {
      reinterpret_cast<const void*>(hostSlots.checkWriteAndThrow),
      reinterpret_cast<const void*>(hostSlots.tesk),
      reinterpret_cast<const void*>(hostSlots.malloc),
      reinterpret_cast<const void*>(hostSlots.getTempMemoryHandle),
      reinterpret_cast<const void*>(hostSlots.checkReadAndThrow),
      reinterpret_cast<const void*>(hostSlots.log),
  };
  const int32_t slotOf[] = {1, 2, 3, 6, 7, 8};
  for (int32_t i = 0; i < 6; ++i) {
    if (!called[i]) AbortEntryPointNotFound(hostFunctionNames[slotOf[i]]);
  }
  return true;
}

void WeightGenerationJobEntry(WeightGenerationJob* job, void*, void*, void*, int32_t) {
  if (!HostSlotsUsable()) return;

  // Every array handed on gets the write test, also those the run only reads.
  CheckWriteAccess(job->vertices.safety);
  CheckWriteAccess(job->indices.safety);
  CheckWriteAccess(job->controlPoints.safety);
  CheckWriteAccess(job->bones.safety);
  CheckWriteAccess(job->auxiliaryData.safety);
  CheckWriteAccess(job->weights.safety);

  WeightGenerationDriver(static_cast<const Point2*>(job->vertices.data), job->vertices.length,
                         static_cast<const int32_t*>(job->indices.data), job->indices.length,
                         static_cast<const Point2*>(job->controlPoints.data),
                         job->controlPoints.length, static_cast<const BoneEdge*>(job->bones.data),
                         job->bones.length, job->auxiliaryData.data, job->auxiliaryData.length,
                         job->samplesPerBone, job->solverOption, job->suppressInternalError,
                         static_cast<BoneWeightRecord*>(job->weights.data), job->weights.length);
}

#include "report/FailureReports.h"

#include "module/HostSlots.h"
#include "report/AppendDecimal.h"
#include "report/FixedText.h"

namespace bbw {

static const char meshInputFailureSentence[] =
    "Weight generation failure due to unexpected mesh input. Re-generate the mesh with a "
    "different Outline Detail value to resolve the issue. Error Code: ";
static const char internalErrorSentence[] = "Internal weight generation error. Error Code: ";

static_assert(sizeof(meshInputFailureSentence) - 1 == 149, "mesh-input sentence length");
static_assert(sizeof(internalErrorSentence) - 1 == 46, "internal-error sentence length");

// Builds sentence + decimal code in `text` and logs it. The record starts all zero; the working
// length is kept apart from the record until the number has been appended.
template <int32_t N>
static void BuildAndLog(FixedText<N>& text, const char* sentence, int32_t sentenceLength,
                        int32_t code) {
  text.length = 0;
  for (int32_t i = 0; i < N; ++i) text.storage[i] = 0;
  for (int32_t i = 0; i < sentenceLength; ++i) text.storage[i] = sentence[i];

  int32_t length = sentenceLength;
  AppendDecimal(text.storage, length, N - 1, code);
  text.storage[length] = '\0';
  text.length = static_cast<uint16_t>(length);

  hostSlots.log(nullptr, 1, text.storage, 0, 0);
}

void ReportMeshInputFailure(int32_t code) {
  FixedText<162> meshInputFailureText;
  BuildAndLog(meshInputFailureText, meshInputFailureSentence, 149, code);
}

void ReportInternalError() {
  FixedText<59> internalErrorText;
  BuildAndLog(internalErrorText, internalErrorSentence, 46, 3);
}

}  // namespace bbw

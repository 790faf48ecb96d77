// The failure reports: the two log messages as the host receives them from the built module, and
// AppendDecimal, called directly.
#include <climits>

#include "report/AppendDecimal.h"
#include "report/FailureReports.h"
#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

void ExpectLogCall(const host::LogCall& call, const std::string& text) {
  EXPECT_EQ(call.context, nullptr);
  EXPECT_EQ(call.severity, 1);
  // The host reads the text up to its NUL, so its size is where the NUL stands.
  EXPECT_EQ(call.text, text);
  EXPECT_EQ(call.zero, 0);
  EXPECT_EQ(call.zeroInt, 0);
  // The record's length field sits right before the storage the log was handed.
  EXPECT_EQ(call.lengthField, text.size());
}

TEST(FailureReports, LogTextsLengthsAndArgumentsFromTheModule) {
  ASSERT_EQ(meshInputFailureSentence.size(), 149u);
  ASSERT_EQ(internalErrorSentence.size(), 46u);
  const struct {
    int32_t code;
    int32_t suppressInternalError;
    std::string text;
    size_t length;
  } cases[] = {
      {1, 0, meshInputFailureSentence + "1", 150},
      {2, 0, meshInputFailureSentence + "2", 150},
      {2, 1, meshInputFailureSentence + "2", 150},
      {3, 0, internalErrorSentence + "3", 47},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    JobInput job = SquareJob();
    job.suppressInternalError = c.suppressInternalError;
    const RunResult result = BoundHost(c.code)->Run(job);
    EXPECT_FALSE(result.aborted);
    ASSERT_EQ(result.logs.size(), 1u);
    ASSERT_EQ(c.text.size(), c.length);
    ExpectLogCall(result.logs[0], c.text);
  }
}

// The reports themselves take any code; the mesh-input record has room for the longest.
TEST(FailureReports, TheLongestCodesFitWhole) {
  host::HostOptions options;
  host::Host linked(host::LinkedModuleExports(), options);
  linked.Bind();
  const struct {
    void (*report)();
    std::string text;
  } cases[] = {
      {[] { ReportMeshInputFailure(INT32_MIN); }, meshInputFailureSentence + "-2147483648"},
      {[] { ReportMeshInputFailure(INT32_MAX); }, meshInputFailureSentence + "2147483647"},
      {[] { ReportMeshInputFailure(0); }, meshInputFailureSentence + "0"},
      {[] { ReportInternalError(); }, internalErrorSentence + "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const RunResult result = linked.RunFunction(c.report);
    EXPECT_FALSE(result.aborted);
    ASSERT_EQ(result.logs.size(), 1u);
    ExpectLogCall(result.logs[0], c.text);
  }
}

TEST(AppendDecimal, WritesTheNumberWithinTheCapacity) {
  const struct {
    int32_t length;
    int32_t capacity;
    int32_t value;
    std::string written;
  } cases[] = {
      {0, 20, 0, "0"},
      {0, 20, 10, "10"},
      {0, 20, 100, "100"},
      {0, 20, -1, "-1"},
      {0, 20, INT32_MAX, "2147483647"},
      {0, 20, INT32_MIN, "-2147483648"},
      {3, 20, -1000000000, "-1000000000"},
      {5, 16, INT32_MIN, "-2147483648"},  // exactly 11 characters of room
      {5, 15, INT32_MIN, "-214748364"},   // cut at the capacity
      {9, 10, 42, "4"},                   // one below the capacity
      {9, 10, -42, "-"},
      {8, 10, -42, "-4"},
      {10, 10, 42, ""},                   // at the capacity
      {10, 10, -5, ""},                   // not even the minus sign
      {12, 10, 7, ""},                    // beyond it
      {0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << " at " << c.length << " of " << c.capacity);
    char storage[40];
    std::memset(storage, '#', sizeof(storage));
    int32_t length = c.length;
    AppendDecimal(storage, length, c.capacity, c.value);
    EXPECT_EQ(length, c.length + static_cast<int32_t>(c.written.size()));
    const std::string expected =
        std::string(c.length, '#') + c.written +
        std::string(sizeof(storage) - c.length - c.written.size(), '#');
    EXPECT_EQ(std::string(storage, sizeof(storage)), expected) << "no NUL, nothing outside";
  }
}

}  // namespace
}  // namespace bbw::test

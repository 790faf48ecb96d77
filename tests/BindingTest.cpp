// Binding the built module: the nine names the initialise exports pass to the resolver, rebinding,
// the statics export, and what the job entry does with slots the resolver left null.
#include <unistd.h>

#include <filesystem>

#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

const std::vector<std::string> nineNames = {
    "pelko_abort",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected",
    "#dllimport:Vorlund|Tesk",
    "Nelvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc",
    "Nelvo.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::Create_Injected",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::GetTempMemoryHandle_Injected",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected",
    "Nelvo.Pelko.LowLevel.PelkoCompilerService::Log",
};
const std::string& abortName = nineNames[0];
const std::string& checkWriteName = nineNames[1];
const std::string& teskName = nineNames[2];
const std::string& mallocName = nineNames[3];
const std::string& isExecutingJobName = nineNames[4];
const std::string& createName = nineNames[5];
const std::string& tempHandleName = nineNames[6];
const std::string& checkReadName = nineNames[7];
const std::string& logName = nineNames[8];

// A resolver of the test's own: it records every name, answers the log name with `logFunction`
// and every other name as `delegate` (a host) does.
struct RecordingResolverState {
  std::vector<std::string> names;
  host::Host* delegate = nullptr;
  void* logFunction = nullptr;
};
RecordingResolverState resolverState;

void* RecordingResolver(const char* name) {
  resolverState.names.push_back(name);
  if (name == logName) return resolverState.logFunction;
  return resolverState.delegate->Resolve(name);
}

// Two log functions that tell which binding a run used.
std::vector<std::string> logTextsA;
std::vector<std::string> logTextsB;
void LogA(const void*, int32_t, const char* text, int64_t, int32_t) { logTextsA.push_back(text); }
void LogB(const void*, int32_t, const char* text, int64_t, int32_t) { logTextsB.push_back(text); }

using Initialize = void (*)(ResolverFunction);

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    resolverState = {};
    logTextsA.clear();
    logTextsB.clear();
    // The host's solver reports code 1, so every run that reaches the solver logs one message.
    host_ = BoundHost(1);
    resolverState.delegate = host_.get();
  }

  void BindWith(Initialize initialize, void (*log)(const void*, int32_t, const char*, int64_t,
                                                   int32_t)) {
    resolverState.logFunction = reinterpret_cast<void*>(log);
    initialize(&RecordingResolver);
  }

  Initialize Export(bool externals) {
    return externals ? host_->Exports().initializeExternals : host_->Exports().initialize;
  }

  std::unique_ptr<host::Host> host_;
};

TEST_F(Binding, EitherInitialiseExportResolvesTheNineNamesInOrder) {
  for (bool externals : {false, true}) {
    resolverState.names.clear();
    BindWith(Export(externals), &LogA);
    EXPECT_EQ(resolverState.names, nineNames) << "externals " << externals;
  }
  // The reference host binds through the same export.
  host::HostOptions options;
  options.modulePath = BBW_MODULE_PATH;
  host::Host fresh(options);
  fresh.Bind();
  EXPECT_EQ(fresh.ResolvedNames(), nineNames);
}

TEST_F(Binding, RebindingResolvesAllNamesAgainAndKeepsTheLastResults) {
  const struct {
    bool firstExternals;
    bool secondExternals;
  } cases[] = {{false, false}, {false, true}, {true, false}, {true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "externals " << c.firstExternals << " then "
                                    << c.secondExternals);
    resolverState.names.clear();
    logTextsA.clear();
    logTextsB.clear();
    BindWith(Export(c.firstExternals), &LogA);
    BindWith(Export(c.secondExternals), &LogB);
    std::vector<std::string> twice = nineNames;
    twice.insert(twice.end(), nineNames.begin(), nineNames.end());
    EXPECT_EQ(resolverState.names, twice);

    const RunResult result = host_->Run(SquareJob());
    EXPECT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
    EXPECT_TRUE(logTextsA.empty());
    ASSERT_EQ(logTextsB.size(), 1u);
    EXPECT_EQ(logTextsB[0].back(), '1');
    EXPECT_TRUE(result.logs.empty()) << "the host's own log is no longer bound";
  }
}

TEST_F(Binding, StaticsExportChangesNothingBeforeBetweenOrAfterBinding) {
  const auto statics = host_->Exports().initializeStatics;
  statics();
  BindWith(Export(false), &LogA);
  EXPECT_EQ(resolverState.names.size(), 9u);
  statics();
  EXPECT_EQ(resolverState.names.size(), 9u) << "statics must not call the resolver";
  RunResult result = host_->Run(SquareJob());
  EXPECT_FALSE(result.aborted);
  EXPECT_EQ(result.solverCalls.size(), 1u);
  EXPECT_EQ(logTextsA.size(), 1u);

  BindWith(Export(true), &LogB);
  statics();
  EXPECT_EQ(resolverState.names.size(), 18u);
  result = host_->Run(SquareJob());
  EXPECT_EQ(result.solverCalls.size(), 1u);
  EXPECT_EQ(logTextsA.size(), 1u);
  EXPECT_EQ(logTextsB.size(), 1u);
}

RunResult RunWithUnresolved(const std::set<std::string>& unresolved) {
  host::HostOptions options;
  options.modulePath = BBW_MODULE_PATH;
  options.solver = [](const host::SolverArguments&) { return 1; };
  options.unresolved = unresolved;
  host::Host bound(options);
  bound.Bind();
  // A stale vertices handle: the slot test must come before the entry's first access test.
  RunOptions run;
  run.versionWordXor[static_cast<int>(host::JobArray::Vertices)] = 2;
  return bound.Run(SquareJob(), run);
}

TEST(UnboundSlots, FirstMissingCalledFunctionEndsTheJobWithItsName) {
  const struct {
    std::set<std::string> unresolved;
    std::string expectedName;
  } cases[] = {
      {{checkWriteName}, checkWriteName},
      {{teskName}, teskName},
      {{mallocName}, mallocName},
      {{tempHandleName}, tempHandleName},
      {{checkReadName}, checkReadName},
      {{logName}, logName},
      {{logName, mallocName}, mallocName},
      {{teskName, checkWriteName}, checkWriteName},
      {{checkReadName, tempHandleName}, tempHandleName},
      {{logName, checkReadName, isExecutingJobName}, checkReadName},
      {{checkWriteName, teskName, mallocName, tempHandleName, checkReadName, logName},
       checkWriteName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expectedName);
    const RunResult result = RunWithUnresolved(c.unresolved);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.exceptionType, "System.EntryPointNotFoundException");
    EXPECT_EQ(result.message, c.expectedName);
    EXPECT_EQ(result.trace, std::vector<HostFunction>{HostFunction::Abort});
    EXPECT_TRUE(WeightsUntouched(result.weights));
  }
}

TEST(UnboundSlots, WithoutAbortFunctionTheEntryReturnsAndTouchesNothing) {
  const std::set<std::string> cases[] = {
      {abortName},
      {abortName, checkWriteName, teskName, mallocName, isExecutingJobName, createName,
       tempHandleName, checkReadName, logName},
  };
  for (const auto& unresolved : cases) {
    SCOPED_TRACE(unresolved.size());
    const RunResult result = RunWithUnresolved(unresolved);
    EXPECT_FALSE(result.aborted);
    EXPECT_TRUE(result.trace.empty());
    EXPECT_TRUE(WeightsUntouched(result.weights));
  }
}

TEST(UnboundSlots, TheTwoUncalledSlotsMayStayNull) {
  const RunResult result = RunWithUnresolved({isExecutingJobName, createName});
  EXPECT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  EXPECT_EQ(result.solverCalls.size(), 1u);
  EXPECT_EQ(result.logs.size(), 1u);
}

// Bind() answers with the names the resolver could not find, so an embedder knows before a run
// that the job would end at its entry.
TEST(BindReport, BindReturnsTheNamesItCouldNotResolve) {
  const struct {
    const char* name;
    std::set<std::string> unresolved;
    bool withSolver;  // a host-wide solver stands in for the library
    std::vector<std::string> expected;
  } cases[] = {
      {"every name found", {}, true, {}},
      {"one host function", {logName}, true, {logName}},
      {"two, in the order the module asks", {logName, mallocName}, true, {mallocName, logName}},
      {"no solver library in the search path", {}, false, {teskName}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host::HostOptions options;
    options.modulePath = BBW_MODULE_PATH;
    options.unresolved = c.unresolved;
    if (c.withSolver) options.solver = [](const host::SolverArguments&) { return 0; };
    host::Host bound(options);
    EXPECT_EQ(bound.Bind(), c.expected);
    EXPECT_EQ(bound.BindExternals(), c.expected) << "each bind reports its own names";
  }
}

// Relative paths are taken from the folder that is current when the host is made: a later change
// of folder neither loses the module or the solver library nor lets another folder's library
// stand in.
TEST(BindReport, RelativePathsKeepTheFolderTheyWereGivenIn) {
  namespace fs = std::filesystem;
  const fs::path before = fs::current_path();
  const fs::path library = fs::canonical(BBW_LIBRARY_DIR);
  const fs::path base = library.parent_path();
  fs::current_path(base);
  host::HostOptions options;
  options.modulePath = fs::relative(fs::canonical(BBW_MODULE_PATH), base).string();
#ifdef _WIN32
  // The Windows build has no solver library to search for; the module path alone is relative.
  options.solver = [](const host::SolverArguments&) { return 0; };
#else
  options.librarySearchPath = {library.filename().string()};
#endif
  host::Host bound(options);
  fs::current_path(fs::temp_directory_path());
  const std::vector<std::string> unresolved = bound.Bind();
  const RunResult result = bound.Run(SquareJob());
  fs::current_path(before);

  EXPECT_TRUE(unresolved.empty()) << unresolved.front();
  EXPECT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  ASSERT_EQ(result.solverCalls.size(), 1u);
  EXPECT_EQ(result.solverCalls[0].resultCode, 0);
  EXPECT_FALSE(WeightsUntouched(result.weights));
}

}  // namespace
}  // namespace bbw::test

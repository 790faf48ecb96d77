// The Windows DLLs as the loader sees them: PE32+ images for x86-64 that import nothing (no import,
// bound-import, delay-import or import-address directory), have no entry point and no TLS
// directory (so no TLS callbacks), and carry unwind data for their frames; the module's export
// directory holds exactly the four names. The files are read as bytes and walked here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace bbw::test {
namespace {

constexpr uint16_t dosMagic = 0x5A4D;        // "MZ"
constexpr uint32_t peSignature = 0x00004550;  // "PE\0\0"
constexpr uint16_t machineAmd64 = 0x8664;
constexpr uint16_t fileIsDll = 0x2000;
constexpr uint16_t pe32PlusMagic = 0x20B;
constexpr uint32_t sectionExecutes = 0x20000000;

// Data directory positions in the optional header.
enum DirectoryIndex {
  exportDirectory = 0,
  importDirectory = 1,
  exceptionDirectory = 3,
  tlsDirectory = 9,
  boundImportDirectory = 11,
  importAddressDirectory = 12,
  delayImportDirectory = 13,
};

struct DataDirectory {
  uint32_t rva = 0;
  uint32_t size = 0;
};

struct Section {
  std::string name;
  uint32_t virtualSize = 0;
  uint32_t virtualAddress = 0;
  uint32_t rawSize = 0;
  uint32_t rawOffset = 0;
  uint32_t characteristics = 0;
};

// One PE image. Every read is checked against the file: a read outside it fails the test and
// yields zeros.
class PeImage {
 public:
  // Reads and parses the headers; the test fails (and `loaded` stays false) on any fault.
  explicit PeImage(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (At<uint16_t>(0) != dosMagic) {
      ADD_FAILURE() << path << " has no DOS header";
      return;
    }
    const uint32_t pe = At<uint32_t>(0x3C);
    if (At<uint32_t>(pe) != peSignature) {
      ADD_FAILURE() << path << " has no PE signature";
      return;
    }
    machine = At<uint16_t>(pe + 4);
    const uint16_t sectionCount = At<uint16_t>(pe + 6);
    const uint16_t optionalSize = At<uint16_t>(pe + 20);
    characteristics = At<uint16_t>(pe + 22);
    const uint64_t optional = pe + 24;
    optionalMagic = At<uint16_t>(optional);
    entryPoint = At<uint32_t>(optional + 16);
    const uint32_t directoryCount = At<uint32_t>(optional + 108);
    for (uint32_t i = 0; i < directoryCount && i < 16; ++i) {
      directories[i].rva = At<uint32_t>(optional + 112 + 8 * i);
      directories[i].size = At<uint32_t>(optional + 116 + 8 * i);
    }
    for (uint16_t i = 0; i < sectionCount; ++i) {
      const uint64_t header = optional + optionalSize + 40u * i;
      Section section;
      char name[9] = {};
      for (int k = 0; k < 8; ++k) name[k] = static_cast<char>(At<uint8_t>(header + k));
      section.name = name;
      section.virtualSize = At<uint32_t>(header + 8);
      section.virtualAddress = At<uint32_t>(header + 12);
      section.rawSize = At<uint32_t>(header + 16);
      section.rawOffset = At<uint32_t>(header + 20);
      section.characteristics = At<uint32_t>(header + 36);
      sections.push_back(section);
    }
    loaded = !::testing::Test::HasFailure();
  }

  template <typename Value>
  Value At(uint64_t offset) const {
    Value value{};
    if (offset + sizeof(Value) > bytes_.size()) {
      ADD_FAILURE() << "read at " << offset << " outside the file of " << bytes_.size() << " bytes";
      return value;
    }
    std::memcpy(&value, bytes_.data() + offset, sizeof(Value));
    return value;
  }

  // The section whose memory holds `rva`, or null.
  const Section* SectionOf(uint32_t rva) const {
    for (const Section& section : sections) {
      const uint32_t extent = section.virtualSize > section.rawSize ? section.virtualSize
                                                                     : section.rawSize;
      if (rva >= section.virtualAddress && rva - section.virtualAddress < extent) return &section;
    }
    return nullptr;
  }

  // Reads a value at an address of the loaded image, from the file bytes of its section.
  template <typename Value>
  Value AtRva(uint32_t rva) const {
    const Section* section = SectionOf(rva);
    if (!section || rva - section->virtualAddress + sizeof(Value) > section->rawSize) {
      ADD_FAILURE() << "address " << rva << " has no file bytes";
      return Value{};
    }
    return At<Value>(uint64_t{section->rawOffset} + (rva - section->virtualAddress));
  }

  std::string StringAt(uint32_t rva) const {
    std::string text;
    for (uint32_t i = 0; i < 512; ++i) {
      const char c = AtRva<char>(rva + i);
      if (c == '\0' || ::testing::Test::HasFailure()) return text;
      text.push_back(c);
    }
    ADD_FAILURE() << "unterminated name at " << rva;
    return text;
  }

  bool Executes(uint32_t rva) const {
    const Section* section = SectionOf(rva);
    return section && (section->characteristics & sectionExecutes) != 0;
  }

  bool loaded = false;
  uint16_t machine = 0;
  uint16_t characteristics = 0;
  uint16_t optionalMagic = 0;
  uint32_t entryPoint = 0;
  DataDirectory directories[16];
  std::vector<Section> sections;

 private:
  std::vector<uint8_t> bytes_;
};

struct ExportEntry {
  std::string name;
  uint32_t rva;
};

// The export directory: the DLL name and the named exports in table order. Address-table entries
// that no name refers to must be empty (lld-link leaves the entry below its first ordinal so).
struct Exports {
  std::string dllName;
  std::vector<ExportEntry> named;
  uint32_t unnamedFunctions = 0;  // non-empty address-table entries without a name
};

Exports ReadExports(const PeImage& image) {
  Exports exports;
  const DataDirectory directory = image.directories[exportDirectory];
  if (directory.rva == 0) return exports;
  exports.dllName = image.StringAt(image.AtRva<uint32_t>(directory.rva + 12));
  const uint32_t functionCount = image.AtRva<uint32_t>(directory.rva + 20);
  const uint32_t nameCount = image.AtRva<uint32_t>(directory.rva + 24);
  const uint32_t functions = image.AtRva<uint32_t>(directory.rva + 28);
  const uint32_t names = image.AtRva<uint32_t>(directory.rva + 32);
  const uint32_t ordinals = image.AtRva<uint32_t>(directory.rva + 36);
  EXPECT_LE(functionCount, 1000u);
  EXPECT_LE(nameCount, functionCount);
  std::vector<bool> named(functionCount, false);
  for (uint32_t i = 0; i < nameCount && i < functionCount; ++i) {
    const uint16_t index = image.AtRva<uint16_t>(ordinals + 2 * i);
    if (index >= functionCount) {
      ADD_FAILURE() << "name " << i << " refers to function " << index << " of " << functionCount;
      continue;
    }
    named[index] = true;
    exports.named.push_back({image.StringAt(image.AtRva<uint32_t>(names + 4 * i)),
                             image.AtRva<uint32_t>(functions + 4 * index)});
  }
  for (uint32_t i = 0; i < functionCount; ++i)
    if (!named[i] && image.AtRva<uint32_t>(functions + 4 * i) != 0) ++exports.unnamedFunctions;
  return exports;
}

const char* const modulePath = BBW_WIN64_MODULE_PATH;
const char* const deepFramePath = BBW_WIN64_DEEP_FRAME_PATH;

class EveryWindowsDll : public ::testing::TestWithParam<const char*> {};

TEST_P(EveryWindowsDll, IsAPe32PlusDllForX8664) {
  const PeImage image(GetParam());
  ASSERT_TRUE(image.loaded);
  EXPECT_EQ(image.machine, machineAmd64);
  EXPECT_EQ(image.optionalMagic, pe32PlusMagic);
  EXPECT_NE(image.characteristics & fileIsDll, 0);
}

TEST_P(EveryWindowsDll, ImportsNothing) {
  const PeImage image(GetParam());
  ASSERT_TRUE(image.loaded);
  const struct {
    DirectoryIndex index;
    const char* name;
  } cases[] = {{importDirectory, "import"},
               {boundImportDirectory, "bound import"},
               {importAddressDirectory, "import address table"},
               {delayImportDirectory, "delay import"}};
  for (const auto& c : cases) {
    EXPECT_EQ(image.directories[c.index].rva, 0u) << c.name;
    EXPECT_EQ(image.directories[c.index].size, 0u) << c.name;
  }
  for (const Section& section : image.sections) {
    EXPECT_NE(section.name, ".idata");
    EXPECT_NE(section.name, ".didat");
  }
}

TEST_P(EveryWindowsDll, HasNoEntryPointAndNoThreadLocalStorage) {
  const PeImage image(GetParam());
  ASSERT_TRUE(image.loaded);
  EXPECT_EQ(image.entryPoint, 0u);
  // TLS callbacks can only be listed in the TLS directory.
  EXPECT_EQ(image.directories[tlsDirectory].rva, 0u);
  EXPECT_EQ(image.directories[tlsDirectory].size, 0u);
  for (const Section& section : image.sections) {
    EXPECT_NE(section.name, ".tls");
    EXPECT_NE(section.name, ".CRT");
  }
}

// Each RUNTIME_FUNCTION (begin, end, unwind information) covers code, in ascending order, and
// points at version-1 unwind information: what the system unwinder walks when a host exception
// passes through the DLL's frames.
TEST_P(EveryWindowsDll, CarriesUnwindDataForItsFrames) {
  const PeImage image(GetParam());
  ASSERT_TRUE(image.loaded);
  const DataDirectory directory = image.directories[exceptionDirectory];
  ASSERT_GT(directory.size, 0u);
  ASSERT_EQ(directory.size % 12, 0u);
  uint32_t previousEnd = 0;
  for (uint32_t offset = 0; offset < directory.size; offset += 12) {
    const uint32_t begin = image.AtRva<uint32_t>(directory.rva + offset);
    const uint32_t end = image.AtRva<uint32_t>(directory.rva + offset + 4);
    const uint32_t unwind = image.AtRva<uint32_t>(directory.rva + offset + 8);
    SCOPED_TRACE(testing::Message() << "function at " << begin);
    EXPECT_LT(begin, end);
    EXPECT_GE(begin, previousEnd);
    EXPECT_TRUE(image.Executes(begin));
    EXPECT_TRUE(image.Executes(end - 1));
    EXPECT_EQ(image.AtRva<uint8_t>(unwind) & 0x7, 1);
    previousEnd = end;
  }
}

INSTANTIATE_TEST_SUITE_P(Win64, EveryWindowsDll, ::testing::Values(modulePath, deepFramePath));

TEST(ModuleDll, ExportsExactlyTheFourNamesAsFunctions) {
  const PeImage image(modulePath);
  ASSERT_TRUE(image.loaded);
  const Exports exports = ReadExports(image);
  EXPECT_EQ(exports.dllName, "bbwjob.dll");
  EXPECT_EQ(exports.unnamedFunctions, 0u);
  // The loader finds a name by binary search, so the name table is in ascending byte order.
  const std::vector<std::string> expected = {"9C987EFE5F9A4A52", "pelko.initialize",
                                             "pelko.initialize.externals",
                                             "pelko.initialize.statics"};
  std::vector<std::string> names;
  for (const ExportEntry& entry : exports.named) names.push_back(entry.name);
  EXPECT_EQ(names, expected);
  const DataDirectory directory = image.directories[exportDirectory];
  for (const ExportEntry& entry : exports.named) {
    SCOPED_TRACE(entry.name);
    // An address inside the export directory would be a forwarder to another DLL.
    EXPECT_FALSE(entry.rva >= directory.rva && entry.rva - directory.rva < directory.size);
    EXPECT_TRUE(image.Executes(entry.rva));
  }
}

// The job entry calls the driver, so it has a frame, and an exception passing through it needs its
// unwind data.
TEST(ModuleDll, JobEntryHasUnwindData) {
  const PeImage image(modulePath);
  ASSERT_TRUE(image.loaded);
  uint32_t entry = 0;
  for (const ExportEntry& exported : ReadExports(image).named)
    if (exported.name == "9C987EFE5F9A4A52") entry = exported.rva;
  ASSERT_NE(entry, 0u);
  const DataDirectory directory = image.directories[exceptionDirectory];
  bool covered = false;
  for (uint32_t offset = 0; offset < directory.size; offset += 12) {
    covered |= image.AtRva<uint32_t>(directory.rva + offset) <= entry &&
               entry < image.AtRva<uint32_t>(directory.rva + offset + 4);
  }
  EXPECT_TRUE(covered);
}

TEST(DeepFrameDll, ExportsItsOneFunction) {
  const PeImage image(deepFramePath);
  ASSERT_TRUE(image.loaded);
  const Exports exports = ReadExports(image);
  ASSERT_EQ(exports.named.size(), 1u);
  EXPECT_EQ(exports.named[0].name, "DeepFrameSum");
  EXPECT_EQ(exports.unnamedFunctions, 0u);
}

}  // namespace
}  // namespace bbw::test

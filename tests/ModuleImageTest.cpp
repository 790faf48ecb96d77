// The built module file itself: a freestanding shared object whose dynamic symbol table defines
// the four exports and nothing else, imports nothing and has no load-time or unload routine.
// The file is read as bytes and walked with <elf.h>, as the loader would see it.
#include <elf.h>

#include <fstream>
#include <iterator>
#include <set>

#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

// A sanitized build loads an instrumented copy of the module in the other tests; this one always
// reads the freestanding module file.
#ifdef BBW_FREESTANDING_MODULE_PATH
const char* const moduleFilePath = BBW_FREESTANDING_MODULE_PATH;
#else
const char* const moduleFilePath = BBW_MODULE_PATH;
#endif

class ModuleImage : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ifstream file(moduleFilePath, std::ios::binary);
    ASSERT_TRUE(file) << "cannot open " << moduleFilePath;
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes_.size(), sizeof(Elf64_Ehdr));
    std::memcpy(&header_, bytes_.data(), sizeof(header_));
    ASSERT_EQ(std::memcmp(header_.e_ident, ELFMAG, SELFMAG), 0);
    ASSERT_EQ(header_.e_ident[EI_CLASS], ELFCLASS64);
    ASSERT_EQ(header_.e_ident[EI_DATA], ELFDATA2LSB);
    ASSERT_EQ(header_.e_type, ET_DYN);
    ASSERT_EQ(header_.e_machine, EM_X86_64);
  }

  // Copies a record out of the file, failing the test when it lies outside.
  template <typename Record>
  Record At(uint64_t offset) {
    Record record{};
    EXPECT_LE(offset + sizeof(Record), bytes_.size()) << "record outside the file";
    if (offset + sizeof(Record) <= bytes_.size())
      std::memcpy(&record, bytes_.data() + offset, sizeof(Record));
    return record;
  }

  std::vector<Elf64_Shdr> Sections() {
    std::vector<Elf64_Shdr> sections;
    for (int i = 0; i < header_.e_shnum; ++i)
      sections.push_back(At<Elf64_Shdr>(header_.e_shoff + uint64_t{header_.e_shentsize} * i));
    return sections;
  }

  std::vector<Elf64_Phdr> Segments() {
    std::vector<Elf64_Phdr> segments;
    for (int i = 0; i < header_.e_phnum; ++i)
      segments.push_back(At<Elf64_Phdr>(header_.e_phoff + uint64_t{header_.e_phentsize} * i));
    return segments;
  }

  // The entries of the PT_DYNAMIC segment, up to DT_NULL: what the loader reads.
  std::vector<Elf64_Dyn> DynamicEntries() {
    std::vector<Elf64_Dyn> entries;
    int dynamicSegments = 0;
    for (const Elf64_Phdr& segment : Segments()) {
      if (segment.p_type != PT_DYNAMIC) continue;
      ++dynamicSegments;
      for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= segment.p_filesz; at += sizeof(Elf64_Dyn)) {
        const Elf64_Dyn entry = At<Elf64_Dyn>(segment.p_offset + at);
        if (entry.d_tag == DT_NULL) break;
        entries.push_back(entry);
      }
    }
    EXPECT_EQ(dynamicSegments, 1);
    return entries;
  }

  struct DynamicSymbol {
    std::string name;
    Elf64_Sym symbol;
  };

  // Every entry of the dynamic symbol table but the null entry 0.
  std::vector<DynamicSymbol> DynamicSymbols() {
    std::vector<DynamicSymbol> symbols;
    const std::vector<Elf64_Shdr> sections = Sections();
    int tables = 0;
    for (const Elf64_Shdr& section : sections) {
      if (section.sh_type != SHT_DYNSYM) continue;
      ++tables;
      EXPECT_EQ(section.sh_entsize, sizeof(Elf64_Sym));
      EXPECT_LT(section.sh_link, sections.size());
      if (section.sh_entsize != sizeof(Elf64_Sym) || section.sh_link >= sections.size()) break;
      const Elf64_Shdr& strings = sections[section.sh_link];
      for (uint64_t at = sizeof(Elf64_Sym); at + sizeof(Elf64_Sym) <= section.sh_size;
           at += sizeof(Elf64_Sym)) {
        const Elf64_Sym symbol = At<Elf64_Sym>(section.sh_offset + at);
        EXPECT_LT(symbol.st_name, strings.sh_size);
        std::string name;
        for (uint64_t c = strings.sh_offset + symbol.st_name; c < bytes_.size() && bytes_[c]; ++c)
          name.push_back(bytes_[c]);
        symbols.push_back({name, symbol});
      }
    }
    EXPECT_EQ(tables, 1);
    return symbols;
  }

  std::vector<char> bytes_;
  Elf64_Ehdr header_{};
};

TEST_F(ModuleImage, DefinesExactlyTheFourExports) {
  std::set<std::string> defined;
  for (const DynamicSymbol& entry : DynamicSymbols()) {
    if (entry.symbol.st_shndx == SHN_UNDEF) continue;
    EXPECT_TRUE(defined.insert(entry.name).second) << "defined twice: " << entry.name;
    EXPECT_EQ(ELF64_ST_TYPE(entry.symbol.st_info), STT_FUNC) << entry.name;
    EXPECT_EQ(ELF64_ST_BIND(entry.symbol.st_info), STB_GLOBAL) << entry.name;
    EXPECT_EQ(ELF64_ST_VISIBILITY(entry.symbol.st_other), STV_DEFAULT) << entry.name;
  }
  const std::set<std::string> expected = {"pelko.initialize", "pelko.initialize.externals",
                                          "pelko.initialize.statics", "9C987EFE5F9A4A52"};
  EXPECT_EQ(defined, expected);
}

TEST_F(ModuleImage, HasNoUndefinedDynamicSymbol) {
  for (const DynamicSymbol& entry : DynamicSymbols())
    EXPECT_NE(entry.symbol.st_shndx, SHN_UNDEF) << "imports " << entry.name;
}

TEST_F(ModuleImage, NeedsNoLibraryAndHasNoLoadOrUnloadRoutine) {
  const std::vector<Elf64_Dyn> entries = DynamicEntries();
  ASSERT_FALSE(entries.empty());
  const struct {
    int64_t tag;
    const char* name;
  } forbidden[] = {
      {DT_NEEDED, "DT_NEEDED"},          {DT_INIT, "DT_INIT"},
      {DT_INIT_ARRAY, "DT_INIT_ARRAY"},  {DT_FINI, "DT_FINI"},
      {DT_FINI_ARRAY, "DT_FINI_ARRAY"},  {DT_PREINIT_ARRAY, "DT_PREINIT_ARRAY"},
      {DT_VERNEED, "DT_VERNEED"},
  };
  for (const Elf64_Dyn& entry : entries)
    for (const auto& tag : forbidden) EXPECT_NE(entry.d_tag, tag.tag) << tag.name;
}

}  // namespace
}  // namespace bbw::test

#include <elf.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

class StaticExecutable : public testing::TestWithParam<std::string> {};

// A static executable asks for no program interpreter and carries no dynamic section, so it
// runs where no loader or shared library exists.
TEST_P(StaticExecutable, NeedsNoLoaderAndNoSharedLibrary)
{
    std::ifstream file(GetParam(), std::ios::binary);
    Elf64_Ehdr header{};
    ASSERT_TRUE(file.read(reinterpret_cast<char *>(&header), sizeof header));
    ASSERT_EQ(std::string(reinterpret_cast<char *>(header.e_ident), SELFMAG), ELFMAG);
    ASSERT_EQ(header.e_ident[EI_CLASS], ELFCLASS64);
    ASSERT_GT(header.e_phnum, 0);

    file.seekg(static_cast<std::streamoff>(header.e_phoff));
    for (int i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        ASSERT_TRUE(file.read(reinterpret_cast<char *>(&segment), sizeof segment));
        EXPECT_NE(segment.p_type, PT_INTERP) << "segment " << i;
        EXPECT_NE(segment.p_type, PT_DYNAMIC) << "segment " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, StaticExecutable, testing::Values(RAMHOG_PATH, SPINHOG_PATH));

}  // namespace

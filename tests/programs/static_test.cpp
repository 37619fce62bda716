#include <elf.h>

#include <gtest/gtest.h>

#include "elf.hpp"

namespace {

class StaticExecutable : public testing::TestWithParam<std::string> {};

// A static executable asks for no program interpreter and carries no dynamic section, so it
// runs where no loader or shared library exists; and it is built for the machine it targets.
TEST_P(StaticExecutable, NeedsNoLoaderAndNoSharedLibrary)
{
    const auto elf = probes::read_elf(GetParam());
    ASSERT_TRUE(elf) << GetParam() << " is not an ELF executable";
    EXPECT_EQ(elf->machine, TARGET_ELF_MACHINE);
    EXPECT_FALSE(elf->has_interpreter);
    EXPECT_FALSE(elf->has_dynamic);
}

INSTANTIATE_TEST_SUITE_P(Programs, StaticExecutable, testing::Values(RAMHOG_PATH, SPINHOG_PATH));

}  // namespace

/*
 * Reads a 64-bit ELF file's header, then walks its program and section headers for what they show
 * of its linking and symbols; a header that cannot be read whole yields nothing.
 */
#include "elf.hpp"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <vector>

namespace harness {

namespace {

template <typename T>
bool read_at(std::ifstream &file, std::uint64_t offset, T &value)
{
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(reinterpret_cast<char *>(&value), sizeof value));
}

}  // namespace

std::optional<ElfFacts> read_elf(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    Elf64_Ehdr header{};
    // A missing or too short file fails the read first, so the fields are judged only once filled.
    if (!read_at(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_phnum == 0)
        return std::nullopt;

    ElfFacts facts;
    facts.machine = header.e_machine;
    for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment{};
        // With e_phoff 64, entry 2 is read at 64 + 2 * 56 = 176.
        if (!read_at(file, header.e_phoff + i * sizeof segment, segment))
            return std::nullopt;
        facts.has_interpreter |= segment.p_type == PT_INTERP;
        facts.has_dynamic |= segment.p_type == PT_DYNAMIC;
    }
    for (std::uint64_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section{};
        if (!read_at(file, header.e_shoff + i * sizeof section, section))
            return std::nullopt;
        // SHT_DYNSYM does not count, so a stripped dynamic program shows no symbols.
        facts.has_symbols |= section.sh_type == SHT_SYMTAB;
    }
    return facts;
}

}  // namespace harness

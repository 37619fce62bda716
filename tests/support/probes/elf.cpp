/*
 * Reads the headers of an ELF file into ElfFacts without running it. read_elf checks the
 * identification bytes, whose layout does not depend on class or byte order, and from them picks
 * the structs and the order for read_headers. That walks the program headers and then the section
 * headers, and one failed read makes the whole answer empty.
 */
#include "elf.hpp"

#include <elf.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <type_traits>

namespace probes {

namespace {

// An integer as it is stored in a file of the given byte order.
template <typename T>
T in_order(T value, bool big_endian)
{
    if (big_endian == (std::endian::native == std::endian::big))
        return value;
    using U = std::make_unsigned_t<T>;
    // Swapped as unsigned; a swap undoes itself, so a 0x3E00 read on a host of the other order
    // becomes 0x003E again.
    auto bits = static_cast<U>(value);
    if constexpr (sizeof(U) == 2)
        bits = __builtin_bswap16(bits);
    else if constexpr (sizeof(U) == 4)
        bits = __builtin_bswap32(bits);
    else if constexpr (sizeof(U) == 8)
        bits = __builtin_bswap64(bits);
    return static_cast<T>(bits);
}

template <typename T>
bool read_at(std::ifstream &file, std::uint64_t offset, T &value)
{
    file.seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file.read(reinterpret_cast<char *>(&value), sizeof value));
}

// The facts from the headers of one ELF class: 32 or 64 bits.
template <typename Ehdr, typename Phdr, typename Shdr>
std::optional<ElfFacts> read_headers(std::ifstream &file, bool big_endian)
{
    Ehdr header{};
    if (!read_at(file, 0, header))
        return std::nullopt;
    const auto order = [big_endian](auto value) { return in_order(value, big_endian); };
    const std::uint64_t segments = order(header.e_phnum), sections = order(header.e_shnum);
    // An object file not yet linked normally has no program headers, and is turned away here.
    if (segments == 0)
        return std::nullopt;

    ElfFacts facts;
    facts.machine = order(header.e_machine);
    for (std::uint64_t i = 0; i < segments; ++i) {
        Phdr segment{};
        // In 64 bits, with the table at offset 64 and entries of 56 bytes, entry 2 is read at 64 +
        // 2 * 56 = 176.
        if (!read_at(file, order(header.e_phoff) + i * sizeof segment, segment))
            return std::nullopt;
        facts.has_interpreter |= order(segment.p_type) == PT_INTERP;
        facts.has_dynamic |= order(segment.p_type) == PT_DYNAMIC;
    }
    for (std::uint64_t i = 0; i < sections; ++i) {
        Shdr section{};
        if (!read_at(file, order(header.e_shoff) + i * sizeof section, section))
            return std::nullopt;
        // Goes by type, so a .dynsym section, which is SHT_DYNSYM and outlives stripping, does not
        // count.
        facts.has_symbols |= order(section.sh_type) == SHT_SYMTAB;
    }
    return facts;
}

}  // namespace

std::optional<ElfFacts> read_elf(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char ident[EI_NIDENT]{};
    if (!read_at(file, 0, ident) || std::memcmp(ident, ELFMAG, SELFMAG) != 0)
        return std::nullopt;
    const bool big_endian = ident[EI_DATA] == ELFDATA2MSB;
    if (ident[EI_CLASS] == ELFCLASS64)
        return read_headers<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(file, big_endian);
    if (ident[EI_CLASS] == ELFCLASS32)
        return read_headers<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(file, big_endian);
    return std::nullopt;
}

}  // namespace probes

// SPDX-License-Identifier: MIT
#include "config/IniFile.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

namespace {

// A section's entries are searched one by one while it holds at most this many, through the
// section's index beyond. Most sections of the chip descriptions hold 10 to 18 entries, one about
// 32: up to this size the search, which compares lengths first, reads a description at least as
// fast as an index would, which costs 256 to 512 bytes a section.
constexpr std::size_t kSearchedEntries = 24;

// The most characters a document holds: its entries give their places with 32-bit offsets.
constexpr std::size_t kMaxChars = std::numeric_limits<std::uint32_t>::max();

int DigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z')
        return c - 'A' + 10;
    return 99;
}

// What the name index compares with: the names of the sections, or of one section's entries.
auto SectionNameAt(const auto& doc) {
    return
        [&doc](std::size_t position) -> const std::string& { return doc.sectionNames[position]; };
}

auto EntryNameAt(const auto& doc, const auto& section) {
    return
        [&doc, &section](std::size_t position) { return doc.View(section.entries[position].name); };
}

// The characters that give a line its meaning: notes, section headers and entry values.
constexpr std::array<bool, 256> kLineMarks = [] {
    std::array<bool, 256> marks{};
    for (const unsigned char c : {';', '#', '[', '='})
        marks[c] = true;
    return marks;
}();

bool IsLineMark(char c) {
    return kLineMarks[static_cast<unsigned char>(c)];
}

// True when two names are equal ignoring ASCII case. The bytes are first compared eight at a
// time with bit 5 set in each, which maps every upper-case ASCII letter onto its lower-case one:
// names that differ there differ (most names a section search meets end here after a word or
// two). Names that agree so are compared byte by byte, as the bit also merges some other bytes.
bool SameNameByWords(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    constexpr std::uint64_t kFoldCase = 0x2020202020202020ull;
    std::size_t i = 0;
    for (; i + 8 <= a.size(); i += 8) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a.data() + i, sizeof x);
        std::memcpy(&y, b.data() + i, sizeof y);
        if ((x | kFoldCase) != (y | kFoldCase))
            return false;
    }
    for (; i < a.size(); ++i) {
        if ((a[i] | 0x20) != (b[i] | 0x20))
            return false;
    }
    return CIniNameIndex::SameName(a, b);
}

}  // namespace

std::int32_t CIniFile::ParseInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r')))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size() && text[i] == '0') {
        if (i + 2 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
            DigitValue(text[i + 2]) < 16) {
            base = 16;
            i += 2;
        } else {
            base = 8;
        }
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const int d = DigitValue(text[i]);
        if (d >= static_cast<int>(base))
            break;
        value = value * base + static_cast<unsigned>(d);
        if (value > 0xFFFFFFFFull) {
            overflow = true;
            value = 0xFFFFFFFFull;
        }
    }
    std::uint32_t result = static_cast<std::uint32_t>(value);
    // An out-of-range number reads as the largest unsigned value, whatever its sign.
    if (negative && !overflow)
        result = 0u - result;
    return static_cast<std::int32_t>(result);
}

// ---- contents ----------------------------------------------------------------------------------

CIniFile::~CIniFile() = default;
CIniFile::CIniFile(const CIniFile&) = default;
CIniFile& CIniFile::operator=(const CIniFile&) = default;
CIniFile::CIniFile(CIniFile&&) noexcept = default;
CIniFile& CIniFile::operator=(CIniFile&&) noexcept = default;

const CIniFile::Document& CIniFile::EmptyDoc() {
    static const Document kEmpty;
    return kEmpty;
}

CIniFile::Document& CIniFile::WritableDoc() {
    if (!m_doc)
        m_doc = std::make_shared<Document>();
    else if (m_doc.use_count() > 1)
        m_doc = std::make_shared<Document>(*m_doc);
    // Changed contents are no longer just what their text reads as.
    m_doc->readFromChars = false;
    return *m_doc;
}

void CIniFile::Clear() {
    m_doc.reset();
}

void CIniFile::CopyContentsFrom(const CIniFile& other) {
    m_doc = other.m_doc;
}

std::string_view CIniFile::SourceText() const {
    const Document& doc = Doc();
    return doc.readFromChars ? std::string_view(doc.chars) : std::string_view();
}

int CIniFile::Document::FindEntry(const Section& section, std::string_view name) const {
    const std::size_t count = section.entries.size();
    if (count > kSearchedEntries)
        return section.index.Find(name, count, EntryNameAt(*this, section));
    for (std::size_t i = 0; i < count; ++i) {
        const Span entryName = section.entries[i].name;
        if (entryName.size == name.size() && SameNameByWords(View(entryName), name))
            return static_cast<int>(i);
    }
    return -1;
}

void CIniFile::Document::AppendEntry(Section& section, Entry entry) {
    section.entries.push_back(entry);
    const std::size_t count = section.entries.size();
    if (count <= kSearchedEntries)
        return;
    // The section outgrows the search: its index takes all its entries, later each new one.
    const auto nameAt = EntryNameAt(*this, section);
    for (std::size_t i = count == kSearchedEntries + 1 ? 0 : count - 1; i < count; ++i)
        section.index.FindOrAdd(View(section.entries[i].name), i, nameAt);
}

bool CIniFile::Document::Append(std::string_view text, Span& span) {
    if (text.size() > kMaxChars - chars.size())
        return false;
    span = Span{static_cast<std::uint32_t>(chars.size()), static_cast<std::uint32_t>(text.size())};
    // The text may be a view of the store itself; appending copies it before letting go of the
    // old characters.
    chars.append(text);
    return true;
}

void CIniFile::Document::Trim() {
    for (Section& section : sections)
        section.entries.shrink_to_fit();
    sections.shrink_to_fit();
    sectionNames.shrink_to_fit();
}

// ---- loading -----------------------------------------------------------------------------------

bool CIniFile::LoadFromFile() {
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return false;
    LoadCursor cursor;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (line.empty())
            continue;
        Span span;
        if (!WritableDoc().Append(line, span) || !ParseLine(span, cursor)) {
            // The reader stops at a line it cannot take: say which, so the file can be mended.
            std::fprintf(stderr, "uafwtool: %s:%zu: line cannot be read, the file is not used\n",
                         m_path.c_str(), number);
            return false;
        }
    }
    // A read error (for example a path naming a directory) is not the end of the file.
    if (in.bad())
        return false;
    return SectionCount() > 0;
}

bool CIniFile::LoadFromText(std::string_view text) {
    if (text.empty())
        return SectionCount() > 0;
    if (text.size() > kMaxChars - Doc().chars.size())
        return false;
    Document& doc = WritableDoc();
    const bool intoEmpty = doc.chars.empty() && doc.sections.empty() && doc.fileNotes.empty();
    // The text is copied into the store whole, once; its entries are read where they lie in it.
    const std::size_t start = doc.chars.size();
    doc.chars.append(text);
    const std::size_t end = doc.chars.size();
    LoadCursor cursor;
    bool read = true;
    for (std::size_t at = start; at < end && read;) {
        std::size_t stop = doc.chars.find('\n', at);
        if (stop == std::string::npos || stop > end)
            stop = end;
        if (stop > at) {
            const Span line{static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(stop - at)};
            read = ParseLine(line, cursor);
        }
        at = stop + 1;
    }
    if (intoEmpty) {
        // A document read from one text is usually kept as read: it gives back the room growing
        // left in its lists, and can answer with its text.
        doc.Trim();
        doc.readFromChars = read;
    }
    return read && SectionCount() > 0;
}

int CIniFile::CursorSection(LoadCursor& cursor, bool create) {
    if (cursor.index < 0) {
        cursor.index = SectionIndex(cursor.name);
        if (cursor.index < 0 && create)
            cursor.index = AppendSection(cursor.name);
    }
    return cursor.index;
}

// The line lies in the document's characters, which the load does not change: the names and
// values it holds are stored as places in them.
bool CIniFile::ParseLine(Span line, LoadCursor& cursor) {
    std::string_view text = Doc().View(line);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (text.empty())
        return true;
    const auto first = static_cast<unsigned char>(text[0]);
    if (first < 0x20 || first > 0x7E) {
        std::printf("Failing on char %d\n", static_cast<int>(static_cast<signed char>(text[0])));
        return false;
    }
    std::size_t pos = 0;
    while (pos < text.size() && !IsLineMark(text[pos]))
        ++pos;
    // The characters [from, to) of the line.
    const auto piece = [&line](std::size_t from, std::size_t to) {
        return Span{line.offset + static_cast<std::uint32_t>(from),
                    static_cast<std::uint32_t>(to - from)};
    };
    if (pos == text.size()) {
        PutLoadedEntry(CursorSection(cursor, true), piece(0, pos), piece(pos, pos));
    } else if (text[pos] == ';' || text[pos] == '#') {
        const std::string_view note = text.substr(pos + 1);
        if (SectionCount() > 0) {
            // Dropped when the current section does not exist.
            const int si = CursorSection(cursor, false);
            if (si >= 0)
                WritableDoc().sections[static_cast<std::size_t>(si)].notes.emplace_back(note);
        } else {
            AddFileNote(note);
        }
    } else if (text[pos] == '=') {
        PutLoadedEntry(CursorSection(cursor, true), piece(0, pos), piece(pos + 1, text.size()));
    } else {
        const std::size_t close = text.find(']');
        if (close != std::string_view::npos && close > pos) {
            cursor.name.assign(text.substr(pos + 1, close - pos - 1));
            AppendSection(cursor.name);
            // Entries under a repeated header go into the first section of that name.
            cursor.index = SectionIndex(cursor.name);
        }
    }
    return true;
}

void CIniFile::PutLoadedEntry(int sectionIndex, Span name, Span value) {
    if (sectionIndex < 0 || sectionIndex >= SectionCount())
        return;
    Document& doc = WritableDoc();
    const auto si = static_cast<std::size_t>(sectionIndex);
    Section& s = doc.sections[si];
    const int ei = doc.FindEntry(s, doc.View(name));
    if (ei >= 0) {
        s.entries[static_cast<std::size_t>(ei)].value = value;
        return;
    }
    // The sections of a text tend to be alike: a section's first entry brings room for as many
    // entries as the section before it holds, so that most sections do not grow step by step.
    if (s.entries.empty() && si > 0)
        s.entries.reserve(doc.sections[si - 1].entries.size());
    doc.AppendEntry(s, Entry{name, value});
}

// ---- lookups and changes -----------------------------------------------------------------------

int CIniFile::SectionIndex(std::string_view section) const {
    const Document& doc = Doc();
    return doc.sectionIndex.Find(section, doc.sectionNames.size(), SectionNameAt(doc));
}

int CIniFile::EntryIndex(int sectionIndex, std::string_view entry) const {
    if (sectionIndex < 0 || sectionIndex >= SectionCount())
        return -1;
    const Document& doc = Doc();
    return doc.FindEntry(doc.sections[static_cast<std::size_t>(sectionIndex)], entry);
}

int CIniFile::AppendSection(std::string_view section) {
    Document& doc = WritableDoc();
    // A name already there keeps answering with its first section.
    doc.sectionIndex.FindOrAdd(section, doc.sectionNames.size(), SectionNameAt(doc));
    doc.sectionNames.emplace_back(section);
    doc.sections.emplace_back();
    return static_cast<int>(doc.sectionNames.size()) - 1;
}

bool CIniFile::FindValue(int sectionIndex, std::string_view entry, std::string_view& value) const {
    const int ei = EntryIndex(sectionIndex, entry);
    if (ei < 0)
        return false;
    const Document& doc = Doc();
    value = doc.View(doc.sections[static_cast<std::size_t>(sectionIndex)]
                         .entries[static_cast<std::size_t>(ei)]
                         .value);
    return true;
}

bool CIniFile::PutEntry(int sectionIndex, std::string_view entry, std::string_view value,
                        bool create) {
    const int ei = EntryIndex(sectionIndex, entry);
    if (ei < 0 && (!create || sectionIndex < 0 || sectionIndex >= SectionCount()))
        return false;
    Document& doc = WritableDoc();
    Section& s = doc.sections[static_cast<std::size_t>(sectionIndex)];
    Span stored;
    if (ei >= 0) {
        // The new value goes after the characters held; the old one stays there unused.
        if (!doc.Append(value, stored))
            return false;
        s.entries[static_cast<std::size_t>(ei)].value = stored;
        return true;
    }
    // Name and value may be views of this document's characters, which appending can move:
    // they are joined before the store grows.
    std::string added;
    added.reserve(entry.size() + value.size());
    added.append(entry).append(value);
    if (!doc.Append(added, stored))
        return false;
    const auto nameSize = static_cast<std::uint32_t>(entry.size());
    doc.AppendEntry(s, Entry{Span{stored.offset, nameSize},
                             Span{stored.offset + nameSize, stored.size - nameSize}});
    return true;
}

bool CIniFile::PutString(std::string_view section, std::string_view entry, std::string_view value,
                         bool create) {
    int si = SectionIndex(section);
    if (si < 0) {
        if (!create)
            return false;
        si = AppendSection(section);
    }
    return PutEntry(si, entry, value, create);
}

std::string CIniFile::GetString(std::string_view section, std::string_view entry,
                                std::string_view def) const {
    return GetString(SectionIndex(section), entry, def);
}

std::string CIniFile::GetString(int sectionIndex, std::string_view entry,
                                std::string_view def) const {
    std::string_view value;
    return std::string(FindValue(sectionIndex, entry, value) ? value : def);
}

std::int32_t CIniFile::GetInt(std::string_view section, std::string_view entry,
                              std::int32_t def) const {
    return GetInt(SectionIndex(section), entry, def);
}

// A missing entry gives the default unchanged: written with "%d" and read back it is the same.
std::int32_t CIniFile::GetInt(int sectionIndex, std::string_view entry, std::int32_t def) const {
    std::string_view value;
    return FindValue(sectionIndex, entry, value) ? ParseInt(value) : def;
}

bool CIniFile::PutInt(std::string_view section, std::string_view entry, std::int32_t value) {
    return PutString(section, entry, std::to_string(value), true);
}

bool CIniFile::AddSectionNote(std::string_view section, std::string_view text) {
    const int si = SectionIndex(section);
    if (si < 0)
        return false;
    WritableDoc().sections[static_cast<std::size_t>(si)].notes.emplace_back(text);
    return true;
}

void CIniFile::AddFileNote(std::string_view text) {
    WritableDoc().fileNotes.emplace_back(text);
}

// ---- walking -----------------------------------------------------------------------------------

int CIniFile::EntryCount(int sectionIndex) const {
    if (sectionIndex < 0 || sectionIndex >= SectionCount())
        return 0;
    return static_cast<int>(Doc().sections[static_cast<std::size_t>(sectionIndex)].entries.size());
}

const std::string& CIniFile::SectionName(int index) const {
    static const std::string kNone;
    if (index < 0 || index >= SectionCount())
        return kNone;
    return Doc().sectionNames[static_cast<std::size_t>(index)];
}

std::string_view CIniFile::EntryName(int sectionIndex, int entryIndex) const {
    if (entryIndex < 0 || entryIndex >= EntryCount(sectionIndex))
        return {};
    const Document& doc = Doc();
    return doc.View(doc.sections[static_cast<std::size_t>(sectionIndex)]
                        .entries[static_cast<std::size_t>(entryIndex)]
                        .name);
}

const std::vector<std::string>& CIniFile::SectionNotes(int sectionIndex) const {
    static const std::vector<std::string> kNone;
    if (sectionIndex < 0 || sectionIndex >= SectionCount())
        return kNone;
    return Doc().sections[static_cast<std::size_t>(sectionIndex)].notes;
}

#include "config/IniFile.h"

#include <array>
#include <cstdio>
#include <fstream>

namespace {

constexpr std::size_t kEntriesPerSection = 16;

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

auto EntryNameAt(const auto& section) {
    return [&section](std::size_t position) -> const std::string& {
        return section.entries[position].name;
    };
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

const CIniFile::Document& CIniFile::Doc() const {
    static const Document kEmpty;
    return m_doc ? *m_doc : kEmpty;
}

CIniFile::Document& CIniFile::WritableDoc() {
    if (!m_doc)
        m_doc = std::make_shared<Document>();
    else if (m_doc.use_count() > 1)
        m_doc = std::make_shared<Document>(*m_doc);
    return *m_doc;
}

void CIniFile::Clear() {
    m_doc.reset();
}

void CIniFile::CopyContentsFrom(const CIniFile& other) {
    m_doc = other.m_doc;
}

// ---- loading -----------------------------------------------------------------------------------

bool CIniFile::LoadFromFile() {
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return false;
    LoadCursor cursor;
    std::string line;
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        if (!ParseLine(line, cursor)) {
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
    LoadCursor cursor;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start) {
            if (!ParseLine(text.substr(start, end - start), cursor))
                return false;
        }
        start = end + 1;
    }
    return SectionCount() > 0;
}

int CIniFile::CursorSection(LoadCursor& cursor, bool create) {
    if (cursor.index < 0) {
        cursor.index = SectionIndex(cursor.name);
        if (cursor.index < 0 && create)
            cursor.index = AppendSection(cursor.name);
    }
    return cursor.index;
}

bool CIniFile::ParseLine(std::string_view line, LoadCursor& cursor) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty())
        return true;
    const auto first = static_cast<unsigned char>(line[0]);
    if (first < 0x20 || first > 0x7E) {
        std::printf("Failing on char %d\n", static_cast<int>(static_cast<signed char>(line[0])));
        return false;
    }
    std::size_t pos = 0;
    while (pos < line.size() && !IsLineMark(line[pos]))
        ++pos;
    if (pos == line.size()) {
        PutEntry(CursorSection(cursor, true), line, std::string_view(), true);
    } else if (line[pos] == ';' || line[pos] == '#') {
        const std::string_view note = line.substr(pos + 1);
        if (SectionCount() > 0) {
            // Dropped when the current section does not exist.
            const int si = CursorSection(cursor, false);
            if (si >= 0)
                WritableDoc().sections[static_cast<std::size_t>(si)].notes.emplace_back(note);
        } else {
            AddFileNote(note);
        }
    } else if (line[pos] == '=') {
        PutEntry(CursorSection(cursor, true), line.substr(0, pos), line.substr(pos + 1), true);
    } else {
        const std::size_t close = line.find(']');
        if (close != std::string_view::npos && close > pos) {
            cursor.name.assign(line.substr(pos + 1, close - pos - 1));
            AppendSection(cursor.name);
            // Entries under a repeated header go into the first section of that name.
            cursor.index = SectionIndex(cursor.name);
        }
    }
    return true;
}

// ---- lookups and changes -----------------------------------------------------------------------

int CIniFile::SectionIndex(std::string_view section) const {
    const Document& doc = Doc();
    return doc.sectionIndex.Find(section, doc.sectionNames.size(), SectionNameAt(doc));
}

int CIniFile::EntryIndex(int sectionIndex, std::string_view entry) const {
    if (sectionIndex < 0 || sectionIndex >= SectionCount())
        return -1;
    const Section& s = Doc().sections[static_cast<std::size_t>(sectionIndex)];
    return s.index.Find(entry, s.entries.size(), EntryNameAt(s));
}

int CIniFile::AppendSection(std::string_view section) {
    Document& doc = WritableDoc();
    // A name already there keeps answering with its first section.
    doc.sectionIndex.FindOrAdd(section, doc.sectionNames.size(), SectionNameAt(doc));
    doc.sectionNames.emplace_back(section);
    doc.sections.emplace_back();
    return static_cast<int>(doc.sectionNames.size()) - 1;
}

const std::string* CIniFile::FindValue(int sectionIndex, std::string_view entry) const {
    const int ei = EntryIndex(sectionIndex, entry);
    if (ei < 0)
        return nullptr;
    return &Doc()
                .sections[static_cast<std::size_t>(sectionIndex)]
                .entries[static_cast<std::size_t>(ei)]
                .value;
}

bool CIniFile::PutEntry(int sectionIndex, std::string_view entry, std::string_view value,
                        bool create) {
    if (sectionIndex < 0 || sectionIndex >= SectionCount())
        return false;
    const auto si = static_cast<std::size_t>(sectionIndex);
    if (!create) {
        const int ei = EntryIndex(sectionIndex, entry);
        if (ei < 0)
            return false;
        WritableDoc().sections[si].entries[static_cast<std::size_t>(ei)].value.assign(value);
        return true;
    }
    Section& s = WritableDoc().sections[si];
    const int ei = s.index.FindOrAdd(entry, s.entries.size(), EntryNameAt(s));
    if (ei >= 0) {
        s.entries[static_cast<std::size_t>(ei)].value.assign(value);
        return true;
    }
    // Room for the entries of a typical section at once, so that reading a text does not move
    // each section's entries again and again while it grows.
    if (s.entries.empty())
        s.entries.reserve(kEntriesPerSection);
    s.entries.push_back(Entry{std::string(entry), std::string(value)});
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
    const std::string* value = FindValue(sectionIndex, entry);
    return value != nullptr ? *value : std::string(def);
}

std::int32_t CIniFile::GetInt(std::string_view section, std::string_view entry,
                              std::int32_t def) const {
    return GetInt(SectionIndex(section), entry, def);
}

// A missing entry gives the default unchanged: written with "%d" and read back it is the same.
std::int32_t CIniFile::GetInt(int sectionIndex, std::string_view entry, std::int32_t def) const {
    const std::string* value = FindValue(sectionIndex, entry);
    return value != nullptr ? ParseInt(*value) : def;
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

const std::string& CIniFile::EntryName(int sectionIndex, int entryIndex) const {
    static const std::string kNone;
    if (entryIndex < 0 || entryIndex >= EntryCount(sectionIndex))
        return kNone;
    return Doc()
        .sections[static_cast<std::size_t>(sectionIndex)]
        .entries[static_cast<std::size_t>(entryIndex)]
        .name;
}

const std::vector<std::string>& CIniFile::SectionNotes(int sectionIndex) const {
    static const std::vector<std::string> kNone;
    if (sectionIndex < 0 || sectionIndex >= SectionCount())
        return kNone;
    return Doc().sections[static_cast<std::size_t>(sectionIndex)].notes;
}

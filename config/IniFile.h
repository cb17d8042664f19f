// SPDX-License-Identifier: MIT
#pragma once
// An INI document read from a file or from text held in memory. Section and entry names are
// looked up ignoring ASCII case; names and values are stored exactly as read. The settings store
// and every per-chip description are documents of this kind.
//
// Sections and entries keep the order of the text, and a lookup answers with the first section
// or entry of a name. Entries are unique within a section (storing an existing name replaces its
// value); a section name may repeat (AppendSection), the first such section is the one found.
// Section names go through a hash index; a section's entries are searched one by one while the
// section holds few of them and through a hash index of its own once it holds more, so reading
// a text costs time in proportion to its length.
//
// The characters of every entry name and value live in one character store per document: a text
// is copied into it whole (a file line by line) and its entries are offsets into that copy, so a
// parsed text costs about its own size plus 16 bytes an entry and about a hundred a section. A
// value stored later is appended to the store and its entry pointed at it (the bytes of the
// replaced value stay unused until the document is cleared). A document read whole from one text
// and not changed since can answer with that text, so a holder of parsed texts need not keep a
// copy of its own.
//
// Copies of a document share its contents until one of them changes: a document parsed once can
// be handed to many holders for the price of a reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/IniNameIndex.h"

class CIniFile {
public:
    CIniFile() = default;
    virtual ~CIniFile();
    CIniFile(const CIniFile&);
    CIniFile& operator=(const CIniFile&);
    CIniFile(CIniFile&&) noexcept;
    CIniFile& operator=(CIniFile&&) noexcept;

    void SetFilePath(const std::string& path) { m_path = path; }
    const std::string& FilePath() const { return m_path; }

    // True when the file at the path was read to its end and holds at least one section.
    bool LoadFromFile();
    // The same for an INI text held in memory.
    bool LoadFromText(std::string_view text);
    // Removes all sections, entries and notes.
    void Clear();
    // Makes this document hold the sections, entries and notes of the other one (shared until
    // either changes); the path stays this document's own.
    void CopyContentsFrom(const CIniFile& other);
    // The text the contents were read from: set by a LoadFromText into an empty document that
    // read the text to its end, for as long as the contents do not change; empty otherwise.
    std::string_view SourceText() const;

    int SectionIndex(std::string_view section) const;
    int EntryIndex(int sectionIndex, std::string_view entry) const;
    // Appends a new, empty section, also when one of that name exists; returns its index.
    int AppendSection(std::string_view section);

    bool PutString(std::string_view section, std::string_view entry, std::string_view value,
                   bool create);
    std::string GetString(std::string_view section, std::string_view entry,
                          std::string_view def) const;
    std::string GetString(int sectionIndex, std::string_view entry, std::string_view def) const;
    std::int32_t GetInt(std::string_view section, std::string_view entry, std::int32_t def) const;
    std::int32_t GetInt(int sectionIndex, std::string_view entry, std::int32_t def) const;
    // Stores the value formatted with "%d", creating section and entry when missing.
    bool PutInt(std::string_view section, std::string_view entry, std::int32_t value);

    bool AddSectionNote(std::string_view section, std::string_view text);
    void AddFileNote(std::string_view text);

    // Read access for callers that walk the document; an index out of range gives an empty
    // name or list. An entry name is a view of the document's characters, valid until the
    // document changes.
    int SectionCount() const { return static_cast<int>(Doc().sectionNames.size()); }
    const std::string& SectionName(int index) const;
    int EntryCount(int sectionIndex) const;
    std::string_view EntryName(int sectionIndex, int entryIndex) const;
    const std::vector<std::string>& SectionNotes(int sectionIndex) const;
    const std::vector<std::string>& FileNotes() const { return Doc().fileNotes; }

    // Converts a text as an unsigned 32-bit number with automatic base (leading white space
    // skipped, optional sign, "0x"/"0X" hexadecimal, leading "0" octal, stops at the first
    // character that does not fit, no digits give 0) and returns it as a signed 32-bit value.
    static std::int32_t ParseInt(std::string_view text);

private:
    // A run of the document's characters.
    struct Span {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    struct Entry {
        Span name;
        Span value;
    };
    struct Section {
        std::vector<Entry> entries;
        std::vector<std::string> notes;
        // Entry name -> its entry; filled only once the section holds more entries than a
        // search one by one handles as fast.
        CIniNameIndex index;
    };
    struct Document {
        // The characters of the entry names and values: the texts and file lines read, whole, in
        // the order read, then the names and values stored later.
        std::string chars;
        std::vector<Section> sections;
        std::vector<std::string> sectionNames;
        CIniNameIndex sectionIndex;  // section name -> first section of that name
        std::vector<std::string> fileNotes;
        // The contents are what `chars`, one text read whole, reads as (see SourceText).
        bool readFromChars = false;

        // The characters of the run; nothing when it does not lie in the store.
        std::string_view View(Span span) const {
            if (span.offset > chars.size())
                return {};
            return std::string_view(chars).substr(span.offset, span.size);
        }
        // Position of the entry of the name in the section, or -1.
        int FindEntry(const Section& section, std::string_view name) const;
        // Appends an entry whose name the section does not hold yet.
        void AppendEntry(Section& section, Entry entry);
        // Appends the characters to the store; false when the store cannot take them.
        bool Append(std::string_view text, Span& span);
        // Gives back the room that growing left unused in the section lists.
        void Trim();
    };
    // The section a load stores its entries and notes into: the first section of the name of the
    // last header read, found when first needed (the unnamed section exists only once an entry
    // goes into it).
    struct LoadCursor {
        std::string name;
        int index = -1;
    };

    const Document& Doc() const { return m_doc ? *m_doc : EmptyDoc(); }
    static const Document& EmptyDoc();
    // The contents for a change: made this document's own first when they are shared.
    Document& WritableDoc();
    // The value of an entry; false when the entry is missing.
    bool FindValue(int sectionIndex, std::string_view entry, std::string_view& value) const;
    // Stores the value under the entry name of an existing section (creating the entry when
    // asked); false when the entry is missing and may not be created.
    bool PutEntry(int sectionIndex, std::string_view entry, std::string_view value, bool create);
    // Stores an entry read by a load, its name and value already in the document's characters.
    void PutLoadedEntry(int sectionIndex, Span name, Span value);
    // Applies one line of INI text held in the document's characters; false when the load must
    // stop at it.
    bool ParseLine(Span line, LoadCursor& cursor);
    int CursorSection(LoadCursor& cursor, bool create);

    std::string m_path;
    std::shared_ptr<Document> m_doc;  // nullptr: an empty document
};

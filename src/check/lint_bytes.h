// kvd-check's look at the bytes of a data file against the character set the run reads it in
// (Shift-JIS byte for byte, or KVDCHARSET through the data files' conversion): the first byte
// that is no text there, or the first character without a Shift-JIS form, and which other
// common character set reads the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Where and why a data file is not text as the run reads it, with the warning's words.
struct byte_fault {
    int line = 0;        // from 1; 0 when the file reads as text throughout
    bool breaks = false; // the run reads the file as broken from `line` on
    std::string what;    // the byte or character, where it stands, and which set reads the file
    std::string cause;   // the byte or character alone, for the warnings that refer to it
    std::string fix;
};

// The first fault of `bytes`, the whole file `name`, read as `declared` (nullptr: Shift-JIS).
byte_fault first_byte_fault(const char* name, std::string_view bytes, const char* declared);

// The lines of `bytes` (without their line ends) in Shift-JIS as far as `declared` decodes
// them, each character without a Shift-JIS form written alike or left out; as they stand when
// `declared` is nullptr. For finding an entry in the part of a file that the run cannot read.
std::vector<std::string> sjis_lines(std::string_view bytes, const char* declared);

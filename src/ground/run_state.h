// The program-wide record of settings, per-nickname data, working buffers and tables, its
// one instance `rs`, and the rule by which every data file is found.
#pragma once

#include "ground/port_codes.h"
#include <cstddef>

#include <cstdint>
#include <cstdio>

// Capacities include the terminating NUL.
constexpr std::size_t init_cmd_capacity = 64;
constexpr std::size_t dial_type_capacity = 2;
constexpr std::size_t header_capacity = 32;
constexpr std::size_t footer_capacity = 32;
constexpr std::size_t group_slots = 100; // 99 nicknames and the empty end slot
constexpr std::size_t dir_prefix_capacity = 128;
constexpr std::size_t pager_number_capacity = 16;
constexpr std::size_t message_capacity = 128;
constexpr std::size_t translated_capacity = 128;
constexpr std::size_t dict_name_capacity = 128; // dict_file and loaded_dict
constexpr std::size_t dict_slots = 512;         // 511 entries and the empty end slot
constexpr std::size_t line_capacity = 256;      // line_a and line_b
constexpr int line_read_limit = 255;            // every data file is read with this limit
constexpr std::size_t ring_capacity = 64;       // tx_ring_buf and rx_ring_buf

// Seconds on the line after the message when kvd.cfg sets none (also the least it may set).
constexpr std::int16_t default_delay_s = 5;

// Extension board makers (`vendor`): vendor_aiwa and vendor_nec as the driver takes them, or
// a maker kvd.cfg named that the driver has no code for.
constexpr std::uint8_t vendor_unsupported = 0xFF;

struct run_state {
    char* init_cmd;                     // modem initialisation command, "atz"
    char dial_type[dial_type_capacity]; // "t" tone or "p" pulse
    char* header;                       // digits keyed before the message, empty
    char* footer;                       // digits keyed after the message, "##"
    std::int16_t delay_s;               // seconds on the line after the message, >= 5
    std::uint8_t channel;               // serial channel 0, 1 or 2
    std::uint8_t vendor;                // vendor_aiwa, vendor_nec or vendor_unsupported
    std::uint8_t address;               // high byte of the extension board's I/O ports
    char* group_names[group_slots];     // heap copies in file order, then nullptr
    std::int16_t group_count;           // 0 ends the paging loop
    char* cmd_message;                  // second command-line argument, or nullptr
    char* dir_prefix;                   // KVDDIR with "/" appended
    char* pager_number;                 // pager telephone number
    std::int16_t wait_s;                // seconds between dialling and the message
    char* message;                      // message before translation
    char* translated;                   // message as pager digits
    char* dict_file;                    // dictionary still to be loaded, or empty
    char* loaded_dict;                  // dictionary now loaded, or empty
    char* dict_keys[dict_slots];        // heap copies; ended by nullptr; none loaded
    char* dict_values[dict_slots];      //   when dict_keys[0] is nullptr
    char* line_a;                       // general line and path buffers
    char* line_b;
    unsigned char* tx_ring_buf; // storage of the serial rings, handed to the
    unsigned char* rx_ring_buf; //   serial driver when the modem line opens
};

extern run_state rs;

// Allocates every heap buffer of `rs` and sets the defaults. 0 on success; non-zero when
// memory is exhausted (the buffers already allocated stay for free_run_state).
int alloc_run_state();

// Releases every heap buffer of `rs` except the two ring buffers, every nickname, every
// dictionary entry and the command-line message; pointers are left as nullptr, so a second
// call does nothing. The rings stay allocated because the modem line is closed after this
// (the serial driver may use them until then): free_ring_buffers releases them.
void free_run_state();
void free_ring_buffers();

// Releases every dictionary key and value up to the first empty key slot and marks the first
// slot empty, so that no dictionary is loaded afterwards. Safe to call when nothing is loaded.
void free_dictionary();

// A heap copy of s for a pointer of `rs` that free_run_state releases (a nickname, the
// command-line message), or nullptr when memory is exhausted.
char* state_copy(const char* s);

// Opens the text file `name` for reading: first exactly as named, then as `dir_prefix`
// followed by the name, built in `into` (line_a or line_b, line_capacity bytes). Names that
// are not found so are tried again with every "\" read as "/" and each part of the path
// matched case-blind, as DOS would find them. Returns the open file (read it with the
// text_file operations) or nullptr.
std::FILE* open_data_file(const char* name, char* into);

// The one run_state of the program: its heap buffers, allocated once at start-up with their
// fixed capacities and defaults, and their release at the end of the run.
#include "ground/run_state.h"

#include <cstdlib>
#include <cstring>

run_state rs;

namespace {

// A zeroed buffer of n bytes holding `text`, or nullptr when memory is exhausted.
char* buffer_with(std::size_t n, const char* text) {
    char* p = static_cast<char*>(std::calloc(n, 1));
    if (p != nullptr) {
        std::strncpy(p, text, n - 1);
    }
    return p;
}

void release(char*& p) {
    std::free(p);
    p = nullptr;
}

} // namespace

int alloc_run_state() {
    free_run_state();
    free_ring_buffers();
    rs = run_state{};
    rs.init_cmd = buffer_with(init_cmd_capacity, "atz");
    std::strcpy(rs.dial_type, "t");
    rs.header = buffer_with(header_capacity, "");
    rs.footer = buffer_with(footer_capacity, "##");
    rs.delay_s = default_delay_s;
    rs.channel = 0;
    rs.vendor = vendor_aiwa;
    rs.address = 0;
    rs.dir_prefix = buffer_with(dir_prefix_capacity, "");
    rs.pager_number = buffer_with(pager_number_capacity, "");
    rs.wait_s = 0;
    rs.message = buffer_with(message_capacity, "");
    rs.translated = buffer_with(translated_capacity, "");
    rs.dict_file = buffer_with(dict_name_capacity, "");
    rs.loaded_dict = buffer_with(dict_name_capacity, "");
    rs.line_a = buffer_with(line_capacity, "");
    rs.line_b = buffer_with(line_capacity, "");
    rs.tx_ring_buf = static_cast<unsigned char*>(std::calloc(ring_capacity, 1));
    rs.rx_ring_buf = static_cast<unsigned char*>(std::calloc(ring_capacity, 1));
    const bool all = rs.init_cmd && rs.header && rs.footer && rs.dir_prefix && rs.pager_number &&
                     rs.message && rs.translated && rs.dict_file && rs.loaded_dict && rs.line_a &&
                     rs.line_b && rs.tx_ring_buf && rs.rx_ring_buf;
    return all ? 0 : 1;
}

void free_run_state() {
    release(rs.init_cmd);
    release(rs.header);
    release(rs.footer);
    release(rs.dict_file);
    release(rs.loaded_dict);
    release(rs.dir_prefix);
    release(rs.pager_number);
    release(rs.message);
    release(rs.translated);
    release(rs.line_a);
    release(rs.line_b);
    free_dictionary();
    release(rs.cmd_message);
    for (char*& name : rs.group_names) {
        release(name);
    }
}

void free_ring_buffers() {
    std::free(rs.tx_ring_buf);
    std::free(rs.rx_ring_buf);
    rs.tx_ring_buf = nullptr;
    rs.rx_ring_buf = nullptr;
}

char* state_copy(const char* s) {
    const std::size_t n = std::strlen(s) + 1;
    char* p = static_cast<char*>(std::malloc(n));
    if (p != nullptr) {
        std::memcpy(p, s, n);
    }
    return p;
}

void free_dictionary() {
    for (std::size_t slot = 0; slot < dict_slots && rs.dict_keys[slot] != nullptr; ++slot) {
        delete[] rs.dict_keys[slot];
        delete[] rs.dict_values[slot];
        rs.dict_keys[slot] = nullptr;
        rs.dict_values[slot] = nullptr;
    }
    rs.dict_keys[0] = nullptr;
}

// Queries on the access log: the port accesses alone, or without the reads of one port,
// and counts of one kind of access.
#include "machine/access_log.h"

std::vector<access_entry> access_log::port_accesses() const {
    std::vector<access_entry> out;
    for (const access_entry& e : entries_) {
        if (e.kind == access_kind::port_in || e.kind == access_kind::port_out)
            out.push_back(e);
    }
    return out;
}

std::vector<access_entry> access_log::port_accesses_except(std::uint16_t skip_port) const {
    std::vector<access_entry> out;
    for (const access_entry& e : entries_) {
        const bool port = e.kind == access_kind::port_in || e.kind == access_kind::port_out;
        if (port && !(e.kind == access_kind::port_in && e.port == skip_port))
            out.push_back(e);
    }
    return out;
}

std::size_t access_log::count(access_kind kind, std::uint16_t port) const {
    std::size_t n = 0;
    for (const access_entry& e : entries_) {
        if (e.kind == kind && e.port == port)
            ++n;
    }
    return n;
}

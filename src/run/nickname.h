// The nickname directory "names.kvd": for each nickname its dictionary, pager number, wait
// after dialling and default message.
#pragma once

// Looks up the i-th nickname of rs.group_names (counting from 1) and sets rs.pager_number,
// rs.wait_s and rs.message, and decides the dictionary (rs.dict_file, rs.loaded_dict). 0 when
// found and every field was accepted; 1 after printing why not. A missing directory also
// sets rs.group_count to 0, so no further nickname is tried.
int lookup_nickname(int i);

// The words of the account that the report's formats share: the reasons the simulated
// network gives for a loss, and the reasons for a nickname that was not paged.
#pragma once

#include "sim/phone_network.h"

inline constexpr const char words_broken_off[] = "the run was broken off";
inline constexpr const char words_line_lost[] = "the line was lost";

// Why digits of a page, or the whole page, did not reach the pager.
const char* loss_text(loss_reason reason);

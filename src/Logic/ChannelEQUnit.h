#pragma once
// How a parameter's display text reads as a number.

namespace melko {

enum class ChannelEQUnit { db, hz, plain };

}  // namespace melko

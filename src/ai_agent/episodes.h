#pragma once
// The assistant's episodes: the verdict a quick repeat of a question stands for
// (the logbook window shows it as a quick repeat).

namespace episodes {

inline constexpr const char* IMPLICIT_NEGATIVE = "implicit_negative";

}  // namespace episodes

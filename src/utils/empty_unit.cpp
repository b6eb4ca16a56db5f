// Keeps an otherwise empty library target valid.
namespace { [[maybe_unused]] int tk_empty_unit = 0; }

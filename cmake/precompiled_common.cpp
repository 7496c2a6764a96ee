// The translation unit that carries the precompiled common headers (cmake/precompiled_common.hpp).

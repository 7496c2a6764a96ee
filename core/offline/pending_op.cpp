/*
 * Compares two queue rows member by member, payload and creation time included.
 */
#include "core/offline/pending_op.hpp"

namespace quenvale {

bool PendingOp::operator==(const PendingOp&) const = default;

}  // namespace quenvale

/*
 * Builds the commands that begin and end a query; both require a query, and begin also requires
 * that it is not a direct one.
 */
#include "ari/command_query.hpp"

#include "ari/query.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"

namespace ari {

CommandQueryBegin::CommandQueryBegin(Query* query) : Command(CmdType), query_(query) {
    ZQ_GUARD;
    RQ_ASSERT(query_);
    RQ_ASSERT_TEXT(!isDirectQuery(query_->getType()), "!isDirectQuery( query_->getType() )");
}

CommandQueryEnd::CommandQueryEnd(Query* query) : Command(CmdType), query_(query) {
    ZQ_GUARD;
    RQ_ASSERT(query_);
}

} // namespace ari

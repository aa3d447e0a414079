// Render API query commands: the begin and the end of a GPU query. Direct queries are only ended.
#pragma once

#include "ari/command.hpp"

namespace ari {

class Query;

class CommandQueryBegin : public Command {
public:
    static constexpr CommandType CmdType = CommandType::QueryBegin;

    explicit CommandQueryBegin(Query* query);

    Query* getQuery() const { return query_; }

private:
    Query* query_;
};

class CommandQueryEnd : public Command {
public:
    static constexpr CommandType CmdType = CommandType::QueryEnd;

    explicit CommandQueryEnd(Query* query);

    Query* getQuery() const { return query_; }

private:
    Query* query_;
};

} // namespace ari

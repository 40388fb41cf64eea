#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::standin {

enum class ColumnType { Uuid, Text, Date, Timestamp, Integer, Boolean };

enum class ColumnDefault { None, NewUuid, Now, CurrentUser, Literal };

struct Column {
  std::string name;
  ColumnType type;
  bool required = false;  // NOT NULL
  ColumnDefault fallback = ColumnDefault::None;
  std::string literal;     // for ColumnDefault::Literal
  std::string references;  // table whose id this column holds; also its embedding name
};

// Which rows a signed-in user reaches (the row-level policies of the hosted project).
enum class RowScope {
  MemberFirms,       // table firms: the firms the user is an active member of
  OwnMemberships,    // table memberships: the user's own rows
  Firm,              // rows whose firm_id is one of the user's firms
  FirmAndRecipient,  // as Firm, and addressed to the user or to nobody in particular
};

enum class WritePolicy { None, WriteRoles, AnyMember };

struct Table {
  std::string name;
  std::vector<Column> columns;
  RowScope scope;
  WritePolicy insert = WritePolicy::None;
  WritePolicy update = WritePolicy::None;
  // The only columns an update may set; when empty, any but the key and the firm.
  std::vector<std::string> updatable = {};

  const Column* column(std::string_view columnName) const;
  bool mayUpdate(std::string_view columnName) const;
};

// The tables of the REST interface: the only table and column names a request may name.
const std::vector<Table>& restTables();
const Table* findRestTable(std::string_view name);

// Roles that may write a firm's records.
const std::vector<std::string>& writeRoles();

// The whole schema: the REST tables and the service's own (auth, widgets, AI, storage).
std::string schemaSql();

}  // namespace quorvel::standin

// The sqlite3 C API's walk over a query, the anchor of the page walks: the statement stepped to
// its end, the three columns of each row read as a program would read them.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>

// The rows stepped.
inline int64_t StepRows(sqlite3* db, const char* query) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) return 0;
  int64_t rows = 0, sum = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    sum += sqlite3_column_int64(statement, 0);
    benchmark::DoNotOptimize(sqlite3_column_text(statement, 1));
    benchmark::DoNotOptimize(sqlite3_column_double(statement, 2));
    ++rows;
  }
  benchmark::DoNotOptimize(sum);
  sqlite3_finalize(statement);
  return rows;
}

// The object module taskerel: its symbol table as nm reads it, and the module at work once it is
// linked with the board's register objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "adc_codes.h"
#include "adc_intf.h"
#include "board/core/board.h"
#include "board/parts/analog_source.h"

using kestrel::board::AnalogSource;
using kestrel::board::Board;
using kestrel::test::volts_for;

namespace {

// name -> nm's type letter, for every symbol of the object.
std::multimap<std::string, char> symbols() {
  const std::string command = std::string(NM_TOOL) + " -P " + TASKEREL_OBJECT;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot run " + command);
  std::multimap<std::string, char> table;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string name;
    char type = 0;
    in >> name >> type;
    if (!name.empty()) table.emplace(name, type);
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  return table;
}

TEST(Taskerel, DefinesTheThreeFunctionsAndLeavesItsRegistersUndefined) {
  const auto table = symbols();
  std::set<std::string> defined, undefined, other;
  for (const auto& [name, type] : table) {
    if (type == 'T') {
      defined.insert(name);
    } else if (type == 'U') {
      undefined.insert(name);
    } else {
      other.insert(name + " (" + type + ")");
    }
  }
  EXPECT_EQ(defined, (std::set<std::string>{"analogRead", "configureADC", "readADC"}));
  EXPECT_EQ(undefined,
            (std::set<std::string>{"AD1CHS", "AD1CON1", "AD1CON1SET", "AD1CON1CLR", "AD1CON2",
                                   "AD1CON3", "AD1CSSL", "ADC1BUF0", "IEC0CLR", "IEC0SET",
                                   "TRISBSET", "ANSELBSET"}));
  EXPECT_TRUE(other.empty()) << "no other symbols; found " << other.size() << ", first "
                             << (other.empty() ? "" : *other.begin());
  EXPECT_EQ(table.size(), 15u) << "each symbol once";
}

TEST(Taskerel, ReadADCReachesAnalogReadThroughItsSymbol) {
  const std::string command = std::string(OBJDUMP_TOOL) + " -dr " + TASKEREL_OBJECT;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) text += line;
  pclose(pipe);
  const auto start = text.find("<readADC>:");
  ASSERT_NE(start, std::string::npos) << text;
  EXPECT_NE(text.find("analogRead", start), std::string::npos)
      << "a relocation against analogRead inside readADC:\n" << text.substr(start);
}

TEST(Taskerel, LinkedIntoAnImageItConvertsOnTheBoard) {
  Board board;
  board.add_part<AnalogSource>(board, "sensor", board.pins().b(3), volts_for(345));
  board.add_part<AnalogSource>(board, "battery", board.pins().b(15), volts_for(890));
  configureADC();
  EXPECT_EQ(readADC(5), 345);
  EXPECT_EQ(analogRead(9), 890);
  EXPECT_EQ(readADC(5), 345);
}

}  // namespace

// The model's own test: fixture passes whose true cost is known, drawn through the same recorder
// and compiled and priced like the effect's. --check fails when the model prices one wrong, or
// when the budgets let the planted slow pass through.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "compile_radv.h"
#include "record_draws.h"

namespace gpucost {

// Draws each fixture as a frame of its own (names starting "fixture ").
bool DrawFixtures(Recording& out, std::string& error);

bool IsFixture(const std::string& config);

// One line for each rule the model breaks on the fixtures.
std::vector<std::string> CheckFixtures(const Recording& recording, const std::map<GLuint, Program>& programs);

}  // namespace gpucost

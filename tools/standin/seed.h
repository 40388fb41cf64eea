#pragma once

#include "standin/context.h"

#include <string>
#include <string_view>
#include <vector>

namespace quorvel::standin {

// Fixed identities of the demo data (documented in the README's "Stand-in data").
namespace demo {
inline constexpr std::string_view firmMartin = "3f6c1e2a-8b4d-4c1f-9a7e-2d5b8c9e0f11";
inline constexpr std::string_view firmOrtega = "7a2e9c4b-1d3f-4e8a-b6c5-0f1e2d3c4b5a";
inline constexpr std::string_view firmCosta = "c4d5e6f7-2a3b-4c5d-8e9f-a0b1c2d3e4f5";
inline constexpr std::string_view userDemo = "0b7e4c2a-5f1d-4a9e-8c3b-6d2f1e0a9b8c";
inline constexpr std::string_view userAna = "5e8d7c6b-4a3f-4e2d-9c1b-0a9f8e7d6c5b";
inline constexpr std::string_view factorDemo = "9d8c7b6a-5e4f-4d3c-8b2a-1f0e9d8c7b6a";
inline constexpr std::string_view demoEmail = "demo@quorvel.test";
inline constexpr std::string_view anaEmail = "ana.ruiz@quorvel.test";
inline constexpr std::string_view password = "demo-password";
inline constexpr std::string_view totpSecret = "JBSWY3DPEHPK3PXP";
}  // namespace demo

// Fills a freshly created database (and the object folder) with the demo data.
void seedDemoData(Context& ctx);

// A PDF file of `objects`, numbered from 1 in their order (the first is the catalog), with a
// correct cross-reference table.
std::string pdfFile(const std::vector<std::string>& objects);

}  // namespace quorvel::standin

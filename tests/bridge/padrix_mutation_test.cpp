// Input reports come from whatever device answers to a supported vendor and product id:
// each reader fed real-shaped reports of every form, damaged thousands of times, with the
// report ending at an inaccessible page, must neither crash nor read past it.
#include "padrix_fakes.h"

#include <gtest/gtest.h>

#include <harness/mutator.h>

using namespace padrix_test;

TEST (PadrixMutation, EveryReaderOnDamagedReports)
{
  ps_fields_s held;
  held.lx = 3; held.ry = 250; held.lt = 200; held.b1 = 0x28; held.b2 = 0x31; held.b3 = 0x01;
  struct form_row_s { const char* name; padrix_reader_e reader; std::vector<std::vector<uint8_t>> reports; };
  const form_row_s rows [] = {
    { "hid-dualsense-usb",  padrix_reader_e::DualSenseUSB,  { BuildPS (form_e::DualSenseUSB, { }), BuildPS (form_e::DualSenseUSB, held) } },
    { "hid-dualsense-bt",   padrix_reader_e::DualSenseBT,   { BuildPS (form_e::DualSenseBTFull, held), BuildPS (form_e::DualSenseBTShort, held) } },
    { "hid-dualshock4-usb", padrix_reader_e::DualShock4USB, { BuildPS (form_e::DualShock4USB, held) } },
    { "hid-dualshock4-bt",  padrix_reader_e::DualShock4BT,  { BuildPS (form_e::DualShock4BTFull, held), BuildPS (form_e::DualShock4BTShort, held) } },
    { "hid-switch-pro-usb", padrix_reader_e::SwitchProUSB,  { BuildSwitch (0x0F, 0x03, 0xC0), BuildSwitch (0, 0, 0) } },
  };
  for (const form_row_s& f : rows)
  {
    static padrix_reader_e reader;
    reader = f.reader;
    ovtest::mutation_row_s row;
    row.name  = f.name;
    row.limit = 4096;   // a report buffer is never larger than a page
    for (const std::vector<uint8_t>& r : f.reports)
      row.fixtures.emplace_back (r.begin (), r.end ());
    row.parse = [] (const uint8_t* data, size_t size) {
      OV_HID_DecodeReport (reader, data, size, 0);
      OV_HID_DecodeReport (reader, data, size, XINPUT_GAMEPAD_A);
    };
    ovtest::RunMutationRow (row);
  }
}

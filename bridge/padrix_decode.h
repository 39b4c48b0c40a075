// padrix_decode: input reports of the supported pad families into XInput values.
//
// Pure: bytes in, values out; no device or window calls.  Offsets count from the
// report-id byte at offset 0; a byte past the end of the given buffer reads as 0, which
// is what the zero-filled report buffer of a short report holds there.
//
// Index:
//   padrix_reader_e ......... one reader per family and connection
//   OV_HID_ReaderFor ........ vendor / product / connection -> reader
//   OV_HID_ReportIdFor ...... the id put in byte 0 before a read
//   OV_HID_StickX/Y ......... stick byte -> axis value
//   OV_HID_DecodeReport ..... one report -> gamepad, ignore flag, activity
#pragma once

#include "padrix_xinput.h"

#include <cstddef>
#include <cstdint>

enum class padrix_reader_e : uint8_t
{
  Nothing = 0,     // DualShock 3, Switch Pro over Bluetooth, and a new record: yields nothing
  DualSenseUSB,
  DualSenseBT,
  DualShock4USB,
  DualShock4BT,
  SwitchProUSB,
  Count
};

constexpr uint16_t OV_HID_VENDOR_SONY     = 0x054C;
constexpr uint16_t OV_HID_VENDOR_NINTENDO = 0x057E;

// The reader for a supported pad; false for an unsupported vendor or product.
bool OV_HID_ReaderFor (uint16_t vendor, uint16_t product, bool bluetooth, padrix_reader_e& reader);

// The interface path of a pad connected over Bluetooth holds the Bluetooth HID service
// GUID, in any letter case.
bool OV_HID_IsBluetoothPath (const wchar_t* path);

// The report id a reader puts in byte 0 before its read (0 for Nothing).
uint8_t OV_HID_ReportIdFor (padrix_reader_e reader);

// The caption of the one-time read-error notice of a reader (empty for Nothing).
const wchar_t* OV_HID_ReaderCaption (padrix_reader_e reader);

// Bytes a Switch Pro read asks for, whatever the pad's input report length.
constexpr size_t OV_HID_SWITCH_REPORT_BYTES = 64;

// Stick byte (centre 128) to an XInput axis; Y is mirrored (the pad reports down as larger).
SHORT OV_HID_StickX (uint8_t b);
SHORT OV_HID_StickY (uint8_t b);

struct padrix_decoded_s
{
  XINPUT_GAMEPAD pad     = { };
  bool           ignored = false;  // the layout's ignore field is zero: the report counts for nothing
  bool           active  = false;  // buttons held or just released, a stick or trigger past its limit
};

// Decodes one report read by reader.  lastButtons is the wButtons of the record's
// last_state, so that releasing the last button counts as activity once.
padrix_decoded_s OV_HID_DecodeReport (padrix_reader_e reader, const uint8_t* report, size_t length,
                                      WORD lastButtons);

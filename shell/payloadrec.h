// The payload record: a small block inside the setup shell's own image that
// says how long the payload at the end of the shell's file is and what its
// CRC-32 is. "qzt pack" finds the block in a copy of the shell by its
// marker and fills in the two values; an unpacked shell records length 0.
//
// Layout (PAYLOAD_RECORD_SIZE bytes): the marker, then the payload length
// and the CRC-32 of the payload, each an unsigned 32-bit little-endian word.
#ifndef LX_SHELL_PAYLOADREC_H
#define LX_SHELL_PAYLOADREC_H

#include <stdint.h>
#include <stdio.h>

enum {
    PAYLOAD_MARKER_SIZE = 24,
    PAYLOAD_RECORD_SIZE = PAYLOAD_MARKER_SIZE + 8,
};

// The length and CRC-32 recorded in this program's own image.
uint32_t GetPayloadLength();
uint32_t GetPayloadCrc();

// Copies the marker into marker[PAYLOAD_MARKER_SIZE].
void GetPayloadMarker(unsigned char* marker);

// Writes a complete record (marker, length, crc) into record.
void FillPayloadRecord(unsigned char* record, uint32_t length, uint32_t crc);
// Reads length and crc from a record; 0 when record does not start with
// the marker.
int ParsePayloadRecord(const unsigned char* record, uint32_t* length, uint32_t* crc);

// Scans file from its start for the marker: the number of occurrences (at
// most stopAfter; 0 means no limit), the offset of the first in *first.
// -1 on a read error. The file position is left undefined.
int FindPayloadMarker(FILE* file, uint32_t stopAfter, uint64_t* first);

#endif

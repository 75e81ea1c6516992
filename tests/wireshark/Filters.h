// The fields as a Wireshark user reaches them: display filters on the fields by name, the
// measurements as numbers (printed, compared and summed by the I/O statistics that the I/O graph
// plots), and the ports preference.
#pragma once

#include "Tshark.h"

// Runs every case over the fixture captures in dir; 0 when all pass, 1 when some fail.
int Filters(const QString &dir, const Tshark &tshark);

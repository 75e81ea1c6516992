// A local date and time to the second: what a command frame of the codes A0 and A1 carries, and
// what names a recording's file.
#pragma once

struct LocalDateTime
{
    int year;
    int month;
    int day;
    int hour;
    int minute;
    int second;
};

// The local date and time now, in the process's time zone, to the second.
LocalDateTime CurrentLocalDateTime();

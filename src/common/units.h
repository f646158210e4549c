/*
 * units.h
 *
 * Lengths: the rules and the tunables speak in millimetres, the images in
 * pixels at the scan's resolution.  One conversion, in double; a caller
 * that needs whole pixels rounds (or truncates) where it says so.
 */
#ifndef RA_COMMON_UNITS_H
#define RA_COMMON_UNITS_H

#include <cmath>
#include <cstdint>

namespace ra {

constexpr double kPi = 3.14159265358979323846;
constexpr double kMmPerInch = 25.4;

inline double MmToPx(double mm, double dpi) { return mm * dpi / kMmPerInch; }
inline double PxToMm(double px, double dpi) { return px * kMmPerInch / dpi; }
inline double DegToRad(double deg) { return deg * kPi / 180.0; }
inline double RadToDeg(double rad) { return rad * 180.0 / kPi; }

}  // namespace ra

#endif

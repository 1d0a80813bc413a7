// The exit codes of force_update_probe; anything else means it did not
// get as far as an answer.
#pragma once

constexpr unsigned long kProbeDownload = 20;
constexpr unsigned long kProbeCarried = 30;

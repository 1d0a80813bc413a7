# Settings of the test build: every address is on this machine, served by
# the loopback test hosts. Nothing here can reach another machine.
# The loopback hosts' ports (tests/hosts/loophost.py); a build dir of its
# own may take others so that two test runs can share the machine.
set(ZEQ_HOST_HTTP_PORT 18080 CACHE STRING "loopback test host: http port")
set(ZEQ_HOST_HTTPS_PORT 18443 CACHE STRING "loopback test host: https port")
set(ZEQ_SETTING_URL_SETUP        "https://localhost:${ZEQ_HOST_HTTPS_PORT}/safe_online/setup.exe")  # string 143
set(ZEQ_SETTING_URL_SETUP_BETA   "https://localhost:${ZEQ_HOST_HTTPS_PORT}/safe_online/setup.exe")  # string 148
set(ZEQ_SETTING_URL_PACKAGE      "https://localhost:${ZEQ_HOST_HTTPS_PORT}/Dadidez_eve/setup.cab")  # string 155
set(ZEQ_SETTING_ALLOWED_HOSTS    "localhost:${ZEQ_HOST_HTTP_PORT};localhost:${ZEQ_HOST_HTTPS_PORT};localhost")
set(ZEQ_SETTING_OFFICIAL_WEBSITE "http://localhost:${ZEQ_HOST_HTTP_PORT}/official/")
set(ZEQ_SETTING_HOME_PAGE        "http://localhost:${ZEQ_HOST_HTTP_PORT}/")
set(ZEQ_SETTING_URL_HELP       "http://localhost:${ZEQ_HOST_HTTP_PORT}/help/")  # string 202
set(ZEQ_SETTING_URL_SIGN_KEY     "T8e3s5t1K9e7y2Z4q6L0o8p3B5a7c9D1")
# The consumer product's download host (its setup and beta setup programs).
set(ZEQ_SETTING_CONSUMER_DOWNLOAD_HOST "http://localhost:${ZEQ_HOST_HTTP_PORT}")
# The maker's download host that signed setup addresses name (string 143's
# host, so signing leaves the loopback address as it is).
set(ZEQ_SETTING_SETUP_SIGN_HOST "localhost")
# The management console's API host (host[:port]) of the force-update query;
# the console test host listens there.
set(ZEQ_HOST_CONSOLE_PORT 18446 CACHE STRING "console test host: port")
set(ZEQ_SETTING_CONSOLE_API_HOST "localhost:${ZEQ_HOST_CONSOLE_PORT}")

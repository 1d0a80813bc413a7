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
# The management console: the loopback console host (tests/hosts/consolehost.py)
# answers https and http on this one port, on 127.0.0.1 and 127.0.0.2.
set(ZEQ_CONSOLE_HOST_PORT 18446 CACHE STRING "loopback console host: its one port (https and http)")
set(ZEQ_SETTING_CONSOLE_HOST     "localhost")                              # the console's API host name
set(ZEQ_SETTING_CONSOLE_API_HOST "localhost:${ZEQ_CONSOLE_HOST_PORT}")     # the force-update query's host
set(ZEQ_SETTING_CONSOLE_SALT     "bbb97fed7fb66e7e6b0b3f85fd64be8e")
set(ZEQ_SETTING_EPP_SALT         "1a7dbd17e3adf27016b1fea51e1e69d3")
# The publish secret is made at configure time (cmake/ZeqKeys.cmake) from
# this text under the development console key's default AES key and this IV.
set(ZEQ_TEST_PUBLISH_PLAIN       "39d86ef457a52e7259bdbbf44b5a603d")
set(ZEQ_SETTING_PUBLISH_IV       "T3s7P1v5I9x2Q6w0")

# Settings of the test build: every address is on this machine, served by
# the loopback test hosts. Nothing here can reach another machine.
set(ZEQ_SETTING_URL_SETUP        "https://localhost:18443/safe_online/setup.exe")  # string 143
set(ZEQ_SETTING_URL_SETUP_BETA   "https://localhost:18443/safe_online/setup.exe")  # string 148
set(ZEQ_SETTING_URL_PACKAGE      "https://localhost:18443/Dadidez_eve/setup.cab")  # string 155
set(ZEQ_SETTING_ALLOWED_HOSTS    "localhost:18080;localhost:18443;localhost")
set(ZEQ_SETTING_OFFICIAL_WEBSITE "http://localhost:18080/official/")
set(ZEQ_SETTING_HOME_PAGE        "http://localhost:18080/")
set(ZEQ_SETTING_URL_SIGN_KEY     "T8e3s5t1K9e7y2Z4q6L0o8p3B5a7c9D1")
# The consumer product's download host (its setup and beta setup programs).
set(ZEQ_SETTING_CONSUMER_DOWNLOAD_HOST "http://localhost:18080")

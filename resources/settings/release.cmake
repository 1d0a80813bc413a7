# Settings of the shipped build: the maker's hosts and the signing key the
# download server shares.
set(ZEQ_SETTING_URL_SETUP        "https://dl.zeqcloud.example/safe_online/setup.exe")  # string 143
set(ZEQ_SETTING_URL_SETUP_BETA   "https://dl.zeqcloud.example/safe_online/setup.exe")  # string 148
set(ZEQ_SETTING_URL_PACKAGE      "https://pkg.zeqcloud.example/Dadidez_eve/setup.cab")  # string 155
set(ZEQ_SETTING_ALLOWED_HOSTS    "dl.zeqcloud.example;dl2.zeqcloud.example;pkg.zeqcloud.example")
set(ZEQ_SETTING_OFFICIAL_WEBSITE "https://www.zeqcloud.example/")
set(ZEQ_SETTING_HOME_PAGE        "https://www.zeqcloud.example/")
set(ZEQ_SETTING_URL_HELP       "https://www.zeqcloud.example/help/bitlocker")  # string 202
set(ZEQ_SETTING_URL_SIGN_KEY     "Zq7f3K9pL2mX8vB4nR6tY1wE5uI0oA3s")
# The consumer product's download host (its setup and beta setup programs).
set(ZEQ_SETTING_CONSUMER_DOWNLOAD_HOST "http://dl.zeqsafe.example")
# The first-aid tool's cabinets: the plain address's host, and the second
# download host whose signed address replaces it.
set(ZEQ_SETTING_FIRSTMEND_HOST      "http://dl.zeqsafe.example")
set(ZEQ_SETTING_FIRSTMEND_SIGN_HOST "dl2.zeqcloud.example")
# The maker's download host that signed setup addresses name.
set(ZEQ_SETTING_SETUP_SIGN_HOST "dl.zeqcloud.example")
# The management console's API host of the force-update query.
set(ZEQ_SETTING_CONSOLE_API_HOST "api.zeqcloud.example")

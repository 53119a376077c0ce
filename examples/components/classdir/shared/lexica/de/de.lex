hallo HH AA L OW
welt V EH L T
eins AY N S
zwei TS V AY
sprache SH P R AA X AH

hello HH AH L OW
world W ER L D
the DH AH

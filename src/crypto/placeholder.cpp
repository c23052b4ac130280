// replaced by the crypto sources

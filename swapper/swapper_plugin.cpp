// The language swapper library. Its plug-in object comes with the swapper itself.

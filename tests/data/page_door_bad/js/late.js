window['late' + 1] = true;

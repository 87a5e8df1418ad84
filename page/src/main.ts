import "./styles/theme.css";
import "./styles/auth.css";
import "./styles/dialog.css";
import "./styles/stage.css";
import "./styles/diagram.css";
import "./screens/stage";
import { start } from "./core/startup";

start();
